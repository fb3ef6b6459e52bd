// orvpack: builds, lists, extracts and verifies package-set files (.inst).
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Manifest.h"
#include "database/DatabaseTable.h"
#include "database/DescriptionWriter.h"
#include "packages/PackageSet.h"
#include "packages/PackageSums.h"
#include "packages/PackageSetWriter.h"
#include "platform/Paths.h"
#include "util/AtomicFile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: orvpack build MANIFEST -o SET.inst   write a package set from a manifest\n"
    "       orvpack list SET.inst                show every record of a set\n"
    "       orvpack extract SET.inst DIR         write every package's file into DIR\n"
    "       orvpack sign SET.inst -k KEY         write SET.inst.sums and its signature SET.inst.sums.minisig\n"
    "                                            with an unencrypted minisign secret key (minisign -G -W)\n"
    "       orvpack verify SET.inst [-p KEY.pub] check that every payload can be read; with a minisign\n"
    "                                            public key, also the signature and every digest\n"
    "       orvpack seal FILE.dbs                set the checksum of a structure description\n"
    "       orvpack describe FOLDER [-o FILE]    describe the tables of FOLDER (default FOLDER/orvana.dbs)\n";

int Usage() {
    std::cerr << kUsage;
    return 2;
}

int Fail(const std::string& message) {
    std::cerr << "orvpack: " << message << "\n";
    return 1;
}

std::optional<std::string> ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

void WriteText(const std::string& path, const std::string& text) {
    orv::WriteFileReplacing(path, [&](std::ostream& out) { return static_cast<bool>(out << text); });
}

bool Open(orv::TORVPackages& set, const std::string& path) {
    if (set.LoadFromFile(path)) return true;
    Fail(path + ": not a readable package set (" + set.LoadFailure() + ")");
    return false;
}

std::string Describe(const orv::TORVPackage& p) {
    return "'" + p.Name() + "' (kind " + std::to_string(p.Record.Kind) + ")";
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    std::string text;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        text += (i ? " " : "") + std::string(b);
    }
    return text;
}

// One path and one option with a value ("-o FILE"), in either order; false
// when anything else is given.
bool PathAndOption(const std::vector<std::string>& args, const std::string& option, std::string& path, std::string& value) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == option && i + 1 < args.size())
            value = args[++i];
        else if (path.empty())
            path = args[i];
        else
            return false;
    }
    return true;
}

int Build(const std::vector<std::string>& args) {
    std::string manifest, output;
    if (!PathAndOption(args, "-o", manifest, output)) return Usage();
    if (manifest.empty() || output.empty()) return Usage();
    try {
        const auto packages = orvpack::ReadManifest(manifest, orv::platform::ExecutablePath().parent_path().string());
        orv::WritePackageSet(output, packages);
        std::cout << output << ": " << packages.size() << " packages\n";
        return 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

int List(const std::string& path) {
    orv::TORVPackages set;
    if (!Open(set, path)) return 1;
    std::cout << path << ": " << set.Count() << " packages, in the set's order\n";
    for (std::size_t i = 0; i < set.Count(); ++i) {
        const orv::TPackageRecord& r = set[i].Record;
        bool reservedZero = true;
        for (const std::uint8_t b : r.Reserved) reservedZero = reservedZero && b == 0;
        std::cout << "\n[" << i << "]\n"
                  << "  Kind        " << r.Kind << "\n"
                  << "  Name        " << set[i].Name() << "\n"
                  << "  Version     " << set[i].Version() << "\n"
                  << "  Build       " << set[i].Build() << "\n"
                  << "  Compressed  " << int(r.Compressed) << "\n"
                  << "  Marked      " << int(r.Marked) << "\n"
                  << "  FileSize    " << r.FileSize << "\n"
                  << "  Offset      " << r.Offset << "\n"
                  << "  Size        " << r.Size << "\n"
                  << "  Reserved    " << (reservedZero ? std::string("all zero") : Hex(r.Reserved, sizeof r.Reserved)) << "\n";
    }
    return 0;
}

int Extract(const std::string& path, const std::string& dir) {
    orv::TORVPackages set;
    if (!Open(set, path)) return 1;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) return Fail("cannot create folder " + dir);
    int written = 0;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        orv::TORVPackage& p = set[i];
        if (p.Record.Size <= 0) continue;
        try {
            const std::string placed = p.PlaceInto(dir);
            if (set.ErrorCount() != 0)
                return Fail("package " + Describe(p) + ": " +
                            (set.LastError().empty() ? "payload cannot be read or inflated" : set.LastError()));
            std::cout << placed << "\n";
            ++written;
        } catch (const std::exception& e) {
            return Fail("package " + Describe(p) + ": " + e.what());
        }
    }
    for (const std::string& line : set.Replacements())
        std::cout << "in use, written to the temporary folder: " << line << "\n";
    std::cout << written << " files written\n";
    return 0;
}

int Sign(const std::vector<std::string>& args) {
    std::string path, keyPath;
    if (!PathAndOption(args, "-k", path, keyPath)) return Usage();
    if (path.empty() || keyPath.empty()) return Usage();
    const auto keyText = ReadText(keyPath);
    if (!keyText) return Fail("cannot read the secret key " + keyPath);
    std::string why;
    const auto key = orv::ParseMinisignSecretKey(*keyText, why);
    if (!key) return Fail(keyPath + ": " + why);
    orv::TORVPackages set;
    if (!Open(set, path)) return 1;
    const auto sums = orv::ComputeSums(set, why);
    if (!sums) return Fail(path + ": " + why);
    const std::string sumsPath = path + std::string(orv::kSumsSuffix);
    const std::string text = orv::SumsText(*sums);
    // The trusted comment is signed too; minisign -V shows it.
    const std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" +
                                fs::path(sumsPath).filename().string() + "\thashed";
    try {
        WriteText(sumsPath, text);
        WriteText(path + std::string(orv::kSumsSignatureSuffix), orv::MinisignSign(*key, text, comment));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::cout << sumsPath << ": " << sums->payloads.size() << " payloads, signed with key "
              << orv::MinisignKeyIdText(key->keyId) << "\n";
    return 0;
}

int Verify(const std::vector<std::string>& args) {
    std::string path, keyPath;
    if (!PathAndOption(args, "-p", path, keyPath)) return Usage();
    if (path.empty()) return Usage();
    std::optional<orv::TMinisignPublicKey> key;
    if (!keyPath.empty()) {
        const auto keyText = ReadText(keyPath);
        key = keyText ? orv::ParseMinisignPublicKey(*keyText) : std::nullopt;
        if (!key) return Fail(keyPath + ": not a minisign public key");
    }
    // A set that met one failure delivers nothing more, so each failure
    // goes on with a fresh one; with a key, each is checked like the first.
    std::unique_ptr<orv::TORVPackages> set;
    const auto open = [&]() -> int {
        set = std::make_unique<orv::TORVPackages>();
        if (!Open(*set, path)) return 1;
        if (!key) return 0;
        const std::string why = orv::TrustSignedSet(*set, *key);
        return why.empty() ? 0 : Fail(path + ": signature refused: " + why);
    };
    if (const int failed = open()) return failed;
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(path, ec);
    int problems = 0;
    const auto problem = [&](const orv::TORVPackage& p, const std::string& what) {
        std::cerr << "orvpack: package " << Describe(p) << ": " << what << "\n";
        ++problems;
    };
    for (std::size_t i = 0; i < set->Count(); ++i) {
        orv::TORVPackage& p = (*set)[i];
        if (!orv::IsSafePackageName(p.Name())) problem(p, "the name would leave its folder");
        if (p.Record.Size <= 0) continue;
        if (p.Record.Offset + static_cast<std::uintmax_t>(p.Record.Size) > length) {
            problem(p, "the payload lies beyond the end of the file");
            continue;
        }
        std::uint64_t inflated = 0;
        if (!p.StreamPayload([&](std::string_view piece) { inflated += piece.size(); })) {
            const std::string why = !set->LastError().empty()      ? set->LastError()
                                    : p.Record.Compressed == 1 ? "the payload is not a complete zlib stream"
                                                               : "the payload cannot be read";
            problem(p, why);
            if (open() != 0) return Fail(path + ": the file changed while it was verified");
            continue;
        }
        if (inflated != p.Record.FileSize)
            problem(p, "the payload holds " + std::to_string(inflated) + " bytes, the record says " +
                           std::to_string(p.Record.FileSize));
    }
    if (problems != 0) return Fail(path + ": " + std::to_string(problems) + " problems found");
    std::cout << path << ": " << set->Count() << " packages, all payloads readable"
              << (key ? ", signature and digests good" : "") << "\n";
    return 0;
}

int Seal(const std::string& path) {
    orv::XmlLoadResult loaded = orv::LoadXmlFile(path);
    if (!loaded.ok) return Fail(path + ": " + loaded.failure);
    try {
        if (loaded.document.root.IntAttr("filetype", 0) != orv::kFileTypeStructure)
            return Fail(path + ": not a structure description (filetype is not 4)");
        orv::SealDescription(loaded.document);
        orv::SavePacket(loaded.document, path);
    } catch (const std::exception& e) {
        return Fail(path + ": " + e.what());
    }
    std::cout << path << ": checksum " << loaded.document.root.Attr("checksum") << "\n";
    return 0;
}

int DescribeFolder(const std::vector<std::string>& args) {
    std::string folder, output;
    if (!PathAndOption(args, "-o", folder, output)) return Usage();
    if (folder.empty()) return Usage();
    if (!fs::is_directory(folder)) return Fail(folder + ": not a folder");
    if (output.empty()) output = (fs::path(folder) / "orvana.dbs").string();
    try {
        const orv::XmlDocument description = orv::DescribeTables(folder);
        orv::SavePacket(description, output);
        std::cout << output << ": " << description.root.Elements().size() << " tables\n";
        return 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "build") return Build(rest);
    if (command == "list" && rest.size() == 1) return List(rest[0]);
    if (command == "extract" && rest.size() == 2) return Extract(rest[0], rest[1]);
    if (command == "sign") return Sign(rest);
    if (command == "verify") return Verify(rest);
    if (command == "seal" && rest.size() == 1) return Seal(rest[0]);
    if (command == "describe") return DescribeFolder(rest);
    if (command == "-h" || command == "--help" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    return Usage();
}
