// orvpack: builds, lists, extracts and verifies package-set files (.inst).
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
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
#include "packages/VersionKey.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "task/PackageKind.h"
#include "task/Task.h"
#include "util/AtomicFile.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace {

// Turns one command-line word into one operation on a package set or on a table description, and
// its outcome into the exit code: 0 for success, 1 for a failure told on stderr, 2 for a wrong
// call. Sets are loaded through Open, and their records are judged by RecordProblems before
// extract or verify touches a payload. Extract gives up at the first bad payload, while verify
// counts problems and goes on. Text taken from a set passes through Printable before it reaches
// the terminal.
constexpr const char* kUsage =
    "usage: orvpack build MANIFEST -o SET.inst   write a package set from a manifest\n"
    "       orvpack list SET.inst                show every record of a set\n"
    "       orvpack extract SET.inst DIR         write every package's file into DIR\n"
    "       orvpack sign SET.inst -k KEY [-v VERSION] [-e YYYY-MM-DD]\n"
    "                                            write SET.inst.sums and its signature SET.inst.sums.minisig\n"
    "                                            with an unencrypted minisign secret key (minisign -G -W);\n"
    "                                            the list names the set's version (by default its main\n"
    "                                            program's) and, with -e, the last day it may be used\n"
    "       orvpack verify SET.inst [-p KEY.pub] check that every payload can be read; with a minisign\n"
    "                                            public key, also the signature and every digest\n"
    "       orvpack seal FILE.dbs                set the checksum of a structure description\n"
    "       orvpack describe FOLDER [-o FILE]    describe the tables of FOLDER (default FOLDER/orvana.dbs)\n";

// Gives 2, so that a script can tell a wrong call from an operation that failed, for which Fail
// gives 1.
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
        // The cast matters: where char is signed, bytes from 0x80 up would be negative, count as
        // below 0x20 and be escaped, which would spoil every non-ASCII name.
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", next);
            out += escape;
            // The second byte of the pair is already part of the escape and must not be handled
            // again.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Returns 1 so that a command can end with "return Fail(...)"; callers that list several problems
// ignore the value and go on. Messages may hold text that Describe has already escaped: a second
// pass leaves it alone, because Printable does not touch backslashes.
int Fail(const std::string& message) {
    std::cerr << "orvpack: " << Printable(message) << "\n";
    return 1;
}

// Binary mode keeps line ends as they are in the file. An empty file gives an empty string, which
// is not the same as the nullopt for a file that cannot be opened.
std::optional<std::string> ReadText(const std::string& path) {
    std::ifstream in(orv::platform::Utf8Path(path), std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// The callback hands the stream's state back as a bool, so that WriteFileReplacing learns of an
// insertion that failed.
void WriteText(const std::string& path, const std::string& text) {
    orv::WriteFileReplacing(path, [&](std::ostream& out) { return static_cast<bool>(out << text); });
}

// Prints the reason itself, so a caller that gets false only has to return 1.
bool Open(orv::TORVPackages& set, const std::string& path) {
    const orv::Result<void> loaded = set.LoadFromFile(path);
    if (loaded) return true;
    Fail(path + ": not a readable package set (" + loaded.error().message + ")");
    return false;
}

// The name is escaped here because the text also goes into messages that are put together
// elsewhere.
std::string Describe(const orv::TORVPackage& p) {
    return "'" + Printable(p.Name()) + "' (kind " + std::to_string(p.Record.Kind) + ")";
}

// What is wrong with the records of a set, found before any payload is read:
// one line per problem, naming the package.
std::vector<std::string> RecordProblems(const orv::TORVPackages& set, std::uintmax_t length) {
    std::vector<std::string> problems;
    std::map<std::string, int> names;  // lower case, as Windows compares file names
    // All names are counted before any is judged, so that each of the packages sharing a name is
    // reported: "A.txt" and "a.txt" both count under "a.txt" and give two problems, not one.
    for (std::size_t i = 0; i < set.Count(); ++i) ++names[orv::LowerCase(set[i].Name())];
    for (std::size_t i = 0; i < set.Count(); ++i) {
        const orv::TORVPackage& p = set[i];
        const orv::PackageRecord& r = p.Record;
        // Only collects the text; one record can add several lines, since the checks below do not
        // exclude each other.
        const auto problem = [&](const std::string& what) {
            problems.push_back("package " + Describe(p) + ": " + what);
        };
        if (!orv::PackageRelativePath(p.Name())) problem("the name would leave its folder");
        if (orv::TakesWizardName(p.Name())) problem("the name is one the wizard keeps for its own files");
        if (orv::HasForbiddenNameCharacter(p.Name())) problem("the name holds a character that no file name may hold");
        if (names[orv::LowerCase(p.Name())] > 1) problem("another package has the same name");
        if (r.Compressed > 1) problem("the compressed flag is " + std::to_string(r.Compressed) + ", neither 0 nor 1");
        // Size is widened before the addition, so that the sum is not formed in 32 bits. With a
        // length of 1000, offset 900 and size 100 end exactly at the end of the file and pass,
        // while size 101 is reported. Records without a payload are left out, as their offset is
        // not used.
        if (r.Size > 0 && r.Offset + static_cast<std::uintmax_t>(r.Size) > length)
            problem("the payload lies beyond the end of the file");
    }
    return problems;
}

// Why a payload could not be had whole.
std::string PayloadFailure(const orv::TORVPackage& p) {
    // For a compressed payload, FileSize is the limit for the inflated bytes, hence "at most".
    return p.Record.Compressed == 1
               ? "the payload is not a complete zlib stream of at most " + std::to_string(p.Record.FileSize) + " bytes"
               : "the payload cannot be read";
}

// What went wrong with a package's payload: the reason given, else what a
// payload that cannot be had must suffer from.
std::string Why(const orv::TORVPackage& p, const orv::Failure& failure) {
    return failure.message.empty() ? PayloadFailure(p) : failure.message;
}

// The bytes a package's file takes once written.
std::uint64_t PlacedSize(const orv::TORVPackage& p) {
    // A compressed payload grows to FileSize, a stored one keeps its Size. A negative Size is
    // raised to 0 before the cast, because -1 would otherwise become the largest 64-bit number.
    return p.Record.Compressed == 1 ? p.Record.FileSize
                                    : static_cast<std::uint64_t>(std::max(std::int32_t{p.Record.Size}, 0));
}

// Two digits for each byte with blanks between, none at either end: the bytes 0, 255, 26 give "00
// ff 1a". No bytes give an empty string.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    std::string text;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        text += (i ? " " : "") + std::string(b);
    }
    return text;
}

// One path and options with a value ("-o FILE"), in any order; false when
// anything else is given.
bool PathAndOptions(const std::vector<std::string>& args, std::string& path,
                    std::initializer_list<std::pair<std::string_view, std::string*>> options) {
    // An option takes the next argument whatever it looks like, and a repeated option keeps its
    // last value. An option at the very end has no value and falls through to the path branches,
    // so "SET.inst -k" gives false. The path must come in empty, since emptiness marks it as not
    // yet given; true does not mean that a path was found, so callers test for that themselves.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto option =
            std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == args[i]; });
        if (option != options.end() && i + 1 < args.size())
            *option->second = args[++i];
        else if (path.empty())
            path = args[i];
        else
            return false;
    }
    return true;
}

// Both the manifest and -o are required. Errors in the manifest arrive as exceptions that already
// name the file and line, so their text is printed as it is.
int Build(const std::vector<std::string>& args) {
    std::string manifest, output;
    if (!PathAndOptions(args, manifest, {{"-o", &output}})) return Usage();
    if (manifest.empty() || output.empty()) return Usage();
    try {
        // The folder of the running program stands for "{bin}/" in the manifest, so the result
        // does not depend on the current folder.
        const auto packages =
            orvpack::ReadManifest(manifest, orv::platform::PathText(orv::platform::ExecutablePath().parent_path()));
        orv::WritePackageSet(output, packages);
        std::cout << output << ": " << packages.size() << " packages\n";
        return 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

// Shows the records as they stand, without RecordProblems, so that a set which extract refuses can
// still be looked at.
int List(const std::string& path) {
    orv::TORVPackages set;
    if (!Open(set, path)) return 1;
    std::cout << Printable(path) << ": " << set.Count() << " packages, in the set's order\n";
    for (std::size_t i = 0; i < set.Count(); ++i) {
        const orv::PackageRecord& r = set[i].Record;
        // Reserved bytes are written out in hex only when at least one of them is not zero.
        bool reservedZero = true;
        for (const std::uint8_t b : r.Reserved) reservedZero = reservedZero && b == 0;
        // int() makes the flags print as numbers; a stream writes a byte-sized integer as a
        // character.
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
                  << "  Reserved    " << (reservedZero ? std::string("all zero") : Hex(r.Reserved, sizeof r.Reserved))
                  << "\n";
    }
    return 0;
}

int Extract(const std::string& path, const std::string& dir) {
    orv::TORVPackages set;
    if (!Open(set, path)) return 1;
    // A damaged set is refused before anything is written.
    std::error_code ec;
    // Problems are all printed before the command gives up, so one run shows everything that is
    // wrong with the records.
    const auto problems = RecordProblems(set, fs::file_size(orv::platform::Utf8Path(path), ec));
    for (const std::string& problem : problems) Fail(problem);
    if (!problems.empty())
        return Fail(path + ": " + std::to_string(problems.size()) + " problems found, nothing extracted");
    fs::create_directories(orv::platform::Utf8Path(dir), ec);
    // The folder itself is tested, not the result of create_directories, which also returns false
    // when the folder was there before.
    if (!fs::is_directory(orv::platform::Utf8Path(dir))) return Fail("cannot create folder " + dir);
    // Records may share one payload, so a small set can stand for many
    // times its size; the whole of it must fit before the first file is
    // written.
    std::uint64_t needed = 0;
    // Adds up what each file takes once written, so a payload shared by three records counts three
    // times. Records without a payload write no file and are skipped here just as in the loop
    // below.
    for (std::size_t i = 0; i < set.Count(); ++i)
        if (set[i].Record.Size > 0) needed += PlacedSize(set[i]);
    // When the free space cannot be found out, the check is left out and extraction goes ahead.
    const auto free = orv::platform::DiskFree(orv::platform::Utf8Path(dir));
    if (free && needed > *free)
        return Fail(path + ": the files need " + std::to_string(needed) + " bytes, the folder's volume has " +
                    std::to_string(*free) + " free");
    // Every payload is written in order: the next one is inflated on
    // another core meanwhile.
    set.ReadAheadInOrder(true);
    // Declared outside the loop so that every PlaceInto call of this extraction gets the same run.
    orv::PlacingRun run;
    int written = 0;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        orv::TORVPackage& p = set[i];
        if (p.Record.Size <= 0) continue;
        try {
            const auto result = p.PlaceInto(dir, orv::Durability::BeforeRename, &run);
            // The first failure ends the extraction; files placed before it stay in the folder.
            if (!result) return Fail("package " + Describe(p) + ": " + Why(p, result.error()));
            const std::string& placed = *result;
            // A file of another length than its record says is damaged; it
            // is not left behind as if it were good.
            const std::uintmax_t size = fs::file_size(orv::platform::Utf8Path(placed), ec);
            // Compares against FileSize for stored payloads as well, so a stored record whose Size
            // and FileSize differ is refused here.
            if (!ec && size != p.Record.FileSize) {
                // The error code form does not throw, so the message about the wrong length is
                // given even when the file cannot be removed.
                fs::remove(orv::platform::Utf8Path(placed), ec);
                return Fail("package " + Describe(p) + ": the payload holds " + std::to_string(size) +
                            " bytes, the record says " + std::to_string(p.Record.FileSize));
            }
            std::cout << Printable(placed) << "\n";
            ++written;
        } catch (const std::exception& e) {
            return Fail("package " + Describe(p) + ": " + e.what());
        }
    }
    // Lists the files that could not take their place because the old one was in use, so that the
    // user knows where the new ones went.
    for (const orv::PendingReplacement& r : set.Replacements())
        std::cout << "in use, written to the temporary folder: " << Printable(orv::ReplacementLine(r)) << "\n";
    std::cout << written << " files written\n";
    return 0;
}

// The version of the set's main program, as its record holds it; empty for
// a set without one.
std::string MainProgramVersion(const orv::TORVPackages& set) {
    // The first main program in the set's order decides. Its two version fields are joined into
    // one text, which Sign then checks.
    for (std::size_t i = 0; i < set.Count(); ++i)
        if (orv::KindOf(set[i].Record) == orv::PackageKind::MainExecutable)
            return orv::VersionText({set[i].Version(), set[i].Build()});
    return {};
}

// What a signed list says of the set's freshness, as sign and verify show it.
std::string Freshness(const orv::PackageSums& list) {
    return (list.version.empty() ? std::string("without a version") : "version " + list.version) +
           (list.expires ? ", last day " + orv::SumsDateText(*list.expires) : std::string());
}

int Sign(const std::vector<std::string>& args) {
    std::string path, keyPath, version, expires;
    if (!PathAndOptions(args, path, {{"-k", &keyPath}, {"-v", &version}, {"-e", &expires}})) return Usage();
    if (path.empty() || keyPath.empty()) return Usage();
    // Options and key are checked before the set is opened, so a mistyped day is reported before
    // any digest is computed.
    const auto lastDay = expires.empty() ? std::nullopt : orv::ParseSumsDate(expires);
    if (!expires.empty() && !lastDay) return Fail("the last day '" + expires + "' is not a day such as 2027-06-30");
    const auto keyText = ReadText(keyPath);
    if (!keyText) return Fail("cannot read the secret key " + keyPath);
    std::string why;
    const auto key = orv::ParseMinisignSecretKey(*keyText, why);
    if (!key) return Fail(keyPath + ": " + why);
    orv::TORVPackages set;
    if (!Open(set, path)) return 1;
    // ComputeSums fills in only part of the list here; version and last day are set below and must
    // be in place before SumsText, because the signature covers that text.
    auto sums = orv::ComputeSums(set, why);
    if (!sums) return Fail(path + ": " + why);
    // The list names the release the set brings, so that a wizard can
    // refuse it once a newer one is installed.
    sums->version = version.empty() ? MainProgramVersion(set) : version;
    // Checks the version taken from the main program's record as well as one given with -v. An
    // empty version passes: a set without a main program can be signed without one.
    if (!sums->version.empty() && !orv::IsSetVersion(sums->version))
        return Fail(path + ": the version '" + sums->version +
                    "' is not four numbers such as 2.0.3.17; give the set's version with -v");
    sums->expires = lastDay;
    const std::string sumsPath = path + std::string(orv::kSumsSuffix);
    // Kept in one variable because the text written to the list and the text signed must be the
    // same; making it twice would risk a signature that does not match the file.
    const std::string text = orv::SumsText(*sums);
    // The trusted comment is signed too; minisign -V shows it.
    const std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) +
                                "\tfile:" + orv::platform::PathText(orv::platform::Utf8Path(sumsPath).filename()) +
                                "\thashed";
    try {
        WriteText(sumsPath, text);
        WriteText(path + std::string(orv::kSumsSignatureSuffix), orv::MinisignSign(*key, text, comment));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::cout << sumsPath << ": " << sums->payloads.size() << " payloads, " << Freshness(*sums) << ", signed with key "
              << orv::MinisignKeyIdText(key->keyId) << "\n";
    return 0;
}

int Verify(const std::vector<std::string>& args) {
    std::string path, keyPath;
    if (!PathAndOptions(args, path, {{"-p", &keyPath}})) return Usage();
    if (path.empty()) return Usage();
    // Stays empty without -p; the signature steps below are then skipped and only the payloads are
    // read.
    std::optional<orv::MinisignPublicKey> key;
    if (!keyPath.empty()) {
        const auto keyText = ReadText(keyPath);
        key = keyText ? orv::ParseMinisignPublicKey(*keyText) : std::nullopt;
        if (!key) return Fail(keyPath + ": not a minisign public key");
    }
    // A set that met one failure delivers nothing more, so each failure
    // goes on with a fresh one; with a key, each is checked like the first.
    std::unique_ptr<orv::TORVPackages> set;
    orv::PackageSums list;
    // Gives 0 or the exit code to return. It replaces the whole set, so references to packages of
    // the earlier set are no longer valid after a call.
    const auto open = [&]() -> int {
        set = std::make_unique<orv::TORVPackages>();
        if (!Open(*set, path)) return 1;
        if (!key) return 0;
        const std::string why = orv::TrustSignedSet(*set, *key, list);
        return why.empty() ? 0 : Fail(path + ": signature refused: " + why);
    };
    if (const int failed = open()) return failed;
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(orv::platform::Utf8Path(path), ec);
    const auto problems = RecordProblems(*set, length);
    for (const std::string& problem : problems) Fail(problem);
    // Starts from the record problems, so that the total covers both passes.
    int count = static_cast<int>(problems.size());
    const auto problem = [&](const orv::TORVPackage& p, const std::string& what) {
        Fail("package " + Describe(p) + ": " + what);
        ++count;
    };
    for (std::size_t i = 0; i < set->Count(); ++i) {
        orv::TORVPackage& p = (*set)[i];
        // Skips records without a payload and those reaching beyond the file's end, which
        // RecordProblems has already reported; reading them would count the same fault twice.
        if (p.Record.Size <= 0 || p.Record.Offset + static_cast<std::uintmax_t>(p.Record.Size) > length) continue;
        // Only the length is added up and the pieces are dropped, so a large payload need not be
        // held in memory whole by this loop.
        std::uint64_t inflated = 0;
        if (const auto streamed = p.StreamPayload([&](std::string_view piece) { inflated += piece.size(); });
            !streamed) {
            // Must come before open(), which destroys the set that p refers to. The continue after
            // it keeps p from being used again.
            problem(p, Why(p, streamed.error()));
            // One failure stops a set for good; a fresh one checks the rest.
            if (open() != 0) return Fail(path + ": the file changed while it was verified");
            continue;
        }
        // A payload can be read without an error and still be shorter than its record says, so the
        // length is compared separately.
        if (inflated != p.Record.FileSize)
            problem(p, "the payload holds " + std::to_string(inflated) + " bytes, the record says " +
                           std::to_string(p.Record.FileSize));
    }
    if (count != 0) return Fail(path + ": " + std::to_string(count) + " problems found");
    std::cout << path << ": " << set->Count() << " packages, all payloads readable"
              << (key ? ", signature and digests good, " + Freshness(list) : std::string()) << "\n";
    return 0;
}

int Seal(const std::string& path) {
    // Changes the description in place: the file is loaded, sealed in memory and saved under the
    // same path.
    orv::Result<orv::XmlDocument> loaded = orv::LoadXmlFile(path);
    if (!loaded) return Fail(path + ": " + loaded.error().message);
    try {
        // A missing filetype reads as 0 and is refused like a wrong one, so another kind of XML
        // file is not overwritten.
        if (loaded->root.IntAttr("filetype", 0) != orv::kFileTypeStructure)
            return Fail(path + ": not a structure description (filetype is not 4)");
        // Sealing comes before saving, so that the file holds the new checksum; the line printed
        // at the end reads it from the same document.
        orv::SealDescription(*loaded);
        orv::SavePacket(*loaded, path);
    } catch (const std::exception& e) {
        return Fail(path + ": " + e.what());
    }
    std::cout << path << ": checksum " << loaded->root.Attr("checksum") << "\n";
    return 0;
}

int DescribeFolder(const std::vector<std::string>& args) {
    std::string folder, output;
    if (!PathAndOptions(args, folder, {{"-o", &output}})) return Usage();
    if (folder.empty()) return Usage();
    if (!fs::is_directory(orv::platform::Utf8Path(folder))) return Fail(folder + ": not a folder");
    // Without -o the description lands beside the tables, so "describe /data/t" writes
    // /data/t/orvana.dbs.
    if (output.empty()) output = orv::platform::PathText(orv::platform::Utf8Path(folder) / "orvana.dbs");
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

// Commands with a fixed number of arguments are matched together with that number, so "extract
// SET.inst" without a folder matches no branch and ends in Usage with 2. Commands with options get
// the rest as it is and check it themselves. Help that was asked for goes to stdout and gives 0,
// whereas Usage writes the same text to stderr.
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
