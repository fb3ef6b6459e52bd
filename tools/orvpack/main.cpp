// orvpack: builds, lists, extracts and verifies package-set files (.inst).
#include <cstdio>
#include <filesystem>
#include <map>
#include <iostream>
#include <string>
#include <vector>

#include "Manifest.h"
#include "packages/PackageSet.h"
#include "packages/PackageSetWriter.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: orvpack build MANIFEST -o SET.inst   write a package set from a manifest\n"
    "       orvpack list SET.inst                show every record of a set\n"
    "       orvpack extract SET.inst DIR         write every package's file into DIR\n"
    "       orvpack verify SET.inst              check that every payload can be read\n";

int Usage() {
    std::cerr << kUsage;
    return 2;
}

// Text from a set as it may be shown on a terminal: control characters
// (C0, DEL and the C1 block, which terminals may obey as well) are written
// as escapes, so that a crafted name cannot send escape sequences.
std::string Printable(const std::string& text) {
    std::string out;
    char escape[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", next);
            out += escape;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

int Fail(const std::string& message) {
    std::cerr << "orvpack: " << Printable(message) << "\n";
    return 1;
}

bool Open(orv::TORVPackages& set, const std::string& path) {
    if (set.LoadFromFile(path)) return true;
    Fail(path + ": not a readable package set (" + set.LoadFailure() + ")");
    return false;
}

std::string Describe(const orv::TORVPackage& p) {
    return "'" + Printable(p.Name()) + "' (kind " + std::to_string(p.Record.Kind) + ")";
}

// What is wrong with the records of a set, found before any payload is read:
// one line per problem, naming the package.
std::vector<std::string> RecordProblems(const orv::TORVPackages& set, std::uintmax_t length) {
    std::vector<std::string> problems;
    std::map<std::string, int> names;  // lower case, as Windows compares file names
    for (std::size_t i = 0; i < set.Count(); ++i) ++names[orv::LowerCase(set[i].Name())];
    for (std::size_t i = 0; i < set.Count(); ++i) {
        const orv::TORVPackage& p = set[i];
        const orv::TPackageRecord& r = p.Record;
        const auto problem = [&](const std::string& what) { problems.push_back("package " + Describe(p) + ": " + what); };
        if (!orv::IsSafePackageName(p.Name())) problem("the name would leave its folder");
        if (orv::HasForbiddenNameCharacter(p.Name())) problem("the name holds a character that no file name may hold");
        if (names[orv::LowerCase(p.Name())] > 1) problem("another package has the same name");
        if (r.Compressed > 1) problem("the compressed flag is " + std::to_string(r.Compressed) + ", neither 0 nor 1");
        if (r.Size > 0 && r.Offset + static_cast<std::uintmax_t>(r.Size) > length)
            problem("the payload lies beyond the end of the file");
    }
    return problems;
}

// Why a payload could not be had whole.
std::string PayloadFailure(const orv::TORVPackage& p) {
    return p.Record.Compressed == 1 ? "the payload is not a complete zlib stream of at most " + std::to_string(p.Record.FileSize) + " bytes"
                                    : "the payload cannot be read";
}

// The bytes a package's file takes once written.
std::uint64_t PlacedSize(const orv::TORVPackage& p) {
    return p.Record.Compressed == 1 ? p.Record.FileSize : static_cast<std::uint64_t>(std::max(std::int32_t{p.Record.Size}, 0));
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

int Build(const std::vector<std::string>& args) {
    std::string manifest, output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size())
            output = args[++i];
        else if (manifest.empty())
            manifest = args[i];
        else
            return Usage();
    }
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
    std::cout << Printable(path) << ": " << set.Count() << " packages, in the set's order\n";
    for (std::size_t i = 0; i < set.Count(); ++i) {
        const orv::TPackageRecord& r = set[i].Record;
        bool reservedZero = true;
        for (const std::uint8_t b : r.Reserved) reservedZero = reservedZero && b == 0;
        std::cout << "\n[" << i << "]\n"
                  << "  Kind        " << r.Kind << "\n"
                  << "  Name        " << Printable(set[i].Name()) << "\n"
                  << "  Version     " << Printable(set[i].Version()) << "\n"
                  << "  Build       " << Printable(set[i].Build()) << "\n"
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
    // A damaged set is refused before anything is written.
    std::error_code ec;
    const auto problems = RecordProblems(set, fs::file_size(path, ec));
    for (const std::string& problem : problems) Fail(problem);
    if (!problems.empty()) return Fail(path + ": " + std::to_string(problems.size()) + " problems found, nothing extracted");
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) return Fail("cannot create folder " + dir);
    // Records may share one payload, so a small set can stand for many
    // times its size; the whole of it must fit before the first file is
    // written.
    std::uint64_t needed = 0;
    for (std::size_t i = 0; i < set.Count(); ++i)
        if (set[i].Record.Size > 0) needed += PlacedSize(set[i]);
    const auto free = orv::platform::DiskFree(dir);
    if (free && needed > *free)
        return Fail(path + ": the files need " + std::to_string(needed) + " bytes, the folder's volume has " +
                    std::to_string(*free) + " free");
    int written = 0;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        orv::TORVPackage& p = set[i];
        if (p.Record.Size <= 0) continue;
        try {
            const std::string placed = p.PlaceInto(dir);
            if (set.ErrorCount() != 0)
                return Fail("package " + Describe(p) + ": " +
                            (set.LastError().empty() ? PayloadFailure(p) : set.LastError()));
            // A file of another length than its record says is damaged; it
            // is not left behind as if it were good.
            const std::uintmax_t size = fs::file_size(placed, ec);
            if (!ec && size != p.Record.FileSize) {
                fs::remove(placed, ec);
                return Fail("package " + Describe(p) + ": the payload holds " + std::to_string(size) +
                            " bytes, the record says " + std::to_string(p.Record.FileSize));
            }
            std::cout << Printable(placed) << "\n";
            ++written;
        } catch (const std::exception& e) {
            return Fail("package " + Describe(p) + ": " + e.what());
        }
    }
    for (const std::string& line : set.Replacements())
        std::cout << "in use, written to the temporary folder: " << Printable(line) << "\n";
    std::cout << written << " files written\n";
    return 0;
}

int Verify(const std::string& path) {
    orv::TORVPackages set;
    if (!Open(set, path)) return 1;
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(path, ec);
    const auto problems = RecordProblems(set, length);
    for (const std::string& problem : problems) Fail(problem);
    int count = static_cast<int>(problems.size());
    const auto problem = [&](const orv::TORVPackage& p, const std::string& what) {
        Fail("package " + Describe(p) + ": " + what);
        ++count;
    };
    for (std::size_t i = 0; i < set.Count(); ++i) {
        orv::TORVPackage& p = set[i];
        if (p.Record.Size <= 0 || p.Record.Offset + static_cast<std::uintmax_t>(p.Record.Size) > length) continue;
        std::uint64_t inflated = 0;
        if (!p.StreamPayload([&](std::string_view piece) { inflated += piece.size(); })) {
            problem(p, PayloadFailure(p));
            // One failure stops a set for good; a fresh one checks the rest.
            if (!set.LoadFromFile(path)) return Fail(path + ": the file changed while it was verified");
            continue;
        }
        if (inflated != p.Record.FileSize)
            problem(p, "the payload holds " + std::to_string(inflated) + " bytes, the record says " +
                           std::to_string(p.Record.FileSize));
    }
    if (count != 0) return Fail(path + ": " + std::to_string(count) + " problems found");
    std::cout << path << ": " << set.Count() << " packages, all payloads readable\n";
    return 0;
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
    if (command == "verify" && rest.size() == 1) return Verify(rest[0]);
    if (command == "-h" || command == "--help" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    return Usage();
}
