// orvpack: builds, lists, extracts and verifies package-set files (.inst).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "Manifest.h"
#include "packages/PackageSet.h"
#include "packages/PackageSetWriter.h"
#include "platform/Paths.h"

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

int Fail(const std::string& message) {
    std::cerr << "orvpack: " << message << "\n";
    return 1;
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

int Verify(const std::string& path) {
    orv::TORVPackages set;
    if (!Open(set, path)) return 1;
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(path, ec);
    int problems = 0;
    const auto problem = [&](const orv::TORVPackage& p, const std::string& what) {
        std::cerr << "orvpack: package " << Describe(p) << ": " << what << "\n";
        ++problems;
    };
    for (std::size_t i = 0; i < set.Count(); ++i) {
        orv::TORVPackage& p = set[i];
        if (!orv::IsSafePackageName(p.Name())) problem(p, "the name would leave its folder");
        if (p.Record.Size <= 0) continue;
        if (p.Record.Offset + static_cast<std::uintmax_t>(p.Record.Size) > length) {
            problem(p, "the payload lies beyond the end of the file");
            continue;
        }
        std::uint64_t inflated = 0;
        if (!p.StreamPayload([&](std::string_view piece) { inflated += piece.size(); })) {
            problem(p, p.Record.Compressed == 1 ? "the payload is not a complete zlib stream" : "the payload cannot be read");
            // One failure stops a set for good; a fresh one checks the rest.
            if (!set.LoadFromFile(path)) return Fail(path + ": the file changed while it was verified");
            continue;
        }
        if (inflated != p.Record.FileSize)
            problem(p, "the payload holds " + std::to_string(inflated) + " bytes, the record says " +
                           std::to_string(p.Record.FileSize));
    }
    if (problems != 0) return Fail(path + ": " + std::to_string(problems) + " problems found");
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
