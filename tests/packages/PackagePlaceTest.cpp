#include <gtest/gtest.h>

#include "PackageFixtures.h"
#include "common/TempEnvironment.h"
#include "packages/Inflate.h"
#include "platform/FileSystem.h"
#include "util/StringUtils.h"

namespace orv::test {
namespace {

class PackagePlaceTest : public PackageTest {};

TEST_F(PackagePlaceTest, NamesThatWouldLeaveTheFolderAreRefused) {
    fs::create_directories(Path("app"));
    for (const std::string name :
         {"..", ".", "", "../evil.txt", "..\\evil.txt", "sub\\..\\..\\evil.txt", "sub//evil.txt", "sub\\",
          "/nonexistent-orv/evil.txt", "\\nonexistent-orv\\evil.txt", "C:evil.txt", "c:\\evil.txt"}) {
        SCOPED_TRACE(name);
        const std::uint32_t at = 4 + 141;
        PackageRecord r = Record(30, "", at, 4);
        std::memcpy(r.Name, name.data(), name.size());
        WriteBytes(Path("s.inst"), RawSet(1, {r}, "evil"));
        TORVPackages set;
        ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
        const auto placed = set[0].PlaceInto(Path("app").string());
        ASSERT_FALSE(placed);
        EXPECT_NE(ErrorText(placed.error()).find("'" + name + "'"), std::string::npos) << placed.error().message;
        EXPECT_EQ(Entries(Path("app")), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(Path("evil.txt")));
    }
}

// The journal's folder, the uninstall record, the settings file, the lock
// files and a writer's unfinished file belong to the wizard: a package
// under one of those names, however it is spelt (Windows takes any case,
// either separator, drops dots and spaces at the end of a part, and takes a
// short name such as "ORVSET~1" for a long one), is refused and writes
// nothing. Names that only look alike are placed.
TEST_F(PackagePlaceTest, NamesOfTheWizardsOwnFilesAreRefusedInEverySpelling) {
    const char* const taken[] = {
        ".orvsetup-journal\\journal", ".orvsetup-journal/journal", ".ORVSETUP-Journal\\journal",
        ".orvsetup-journal.\\journal", ".orvsetup-journal \\journal", ".orvsetup-journal. .\\journal",
        "sub\\.orvsetup-journal\\journal", ".orvsetup-journal", "./.orvsetup-journal/journal",
        ".orvsetup-journal//journal", "orvsetup.uninst", "ORVSETUP.UNINST", "orvsetup.uninst.", "orvsetup.uninst ",
        "other.Uninst", "Orvana.ini", "orvana.INI..", "help\\orvana.ini", "dbisam.lck", "DBISAM.LCK",
        "orvsetup.lock", ".a.exe.0123456789abcdef.part", ".A.EXE.0123456789ABCDEF.PART", "ORVSET~1\\journal",
        "orvset~1.uni", "ORVANA~2.INI", "help\\ORVSET~12.UNI",
    };
    fs::create_directories(Path("app"));
    for (const std::string name : taken) {
        SCOPED_TRACE(name);
        WriteBytes(Path("s.inst"), RawSet(1, {Record(30, name, 4 + 141, 4)}, "evil"));
        TORVPackages set;
        ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
        EXPECT_NE(set[0].NameRefusal().find("'" + name + "'"), std::string::npos) << set[0].NameRefusal();
        const auto placed = set[0].PlaceInto(Path("app").string());
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().message, set[0].NameRefusal());
        EXPECT_EQ(Entries(Path("app")), std::vector<std::string>{});
    }
    // Spelt so that its parts stay inside the folder, a name is refused for
    // taking a name of the wizard's, not for leaving the folder.
    TORVPackage own;
    own.SetName(".Orvsetup-Journal.\\journal");
    EXPECT_NE(own.NameRefusal().find("майстер встановлення залишає для власних файлів"), std::string::npos)
        << own.NameRefusal();

    for (const std::string name : {"journal", "orvsetup-journal\\journal", "orvsetup.uninstall", "uninst",
                                   "Orvana.ini.txt", "orvana.exe", "help.lck.txt", ".a.exe.0123.part",
                                   ".a.exe.0123456789abcdeg.part", "~1.txt", "orvsetup~1", "orv~x.txt",
                                   "orv~1.text"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(TakesWizardName(name));
        TORVPackage package;
        package.SetName(name);
        EXPECT_EQ(package.NameRefusal(), "");
    }
}

// A set is the same file on every build, so a name that Windows would write
// as another file, or as a device, is refused on each of them and writes
// nothing: dots and blanks at the end of a part, which Windows drops, a
// device name with any extension and in any case, a ":" in any part, and
// byte 0x98, which has no character in the code page of the records. Names
// that only look alike are placed.
TEST_F(PackagePlaceTest, NamesWindowsWouldTakeForOthersAreRefused) {
    struct Case {
        const char* name;
        const char* reason;
    };
    const char* const trailing = "що закінчується крапкою або пропуском";
    const char* const device = "яке Windows залишає для пристрою";
    const char* const character = "з символом, якого не може мати ім'я файлу";
    const Case refused[] = {
        {"readme.txt.", trailing}, {"readme.txt ", trailing},     {"help. \\a.txt", trailing},
        {"help \\a.txt", trailing}, {"help.\\a.txt", trailing}, {"CON", device},
        {"nul", device},             {"Prn.txt", device},           {"aux.dat", device},
        {"COM1.txt", device},        {"com9", device},              {"LPT1", device},
        {"lpt5.tar.gz", device},     {"CONIN$", device},            {"conout$.log", device},
        {"con .txt", device},        {"sub\\NUL\\a.txt", device}, {"a:b.txt", character},
        {"sub\\a:b\\c.txt", character}, {"a.txt:stream", character},
        {"a\x98" "b.txt", "з байтом 0x98, якому кодова сторінка 1251 не дає символу"},
    };
    fs::create_directories(Path("app"));
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // The name goes into the record byte for byte, as a set made elsewhere has it.
        PackageRecord r = Record(30, "", 4 + 141, 4);
        std::memcpy(r.Name, c.name, std::strlen(c.name));
        WriteBytes(Path("s.inst"), RawSet(1, {r}, "evil"));
        TORVPackages set;
        ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
        EXPECT_NE(set[0].NameRefusal().find(c.reason), std::string::npos) << set[0].NameRefusal();
        EXPECT_FALSE(set[0].PlaceInto(Path("app").string()));
        EXPECT_EQ(Entries(Path("app")), std::vector<std::string>{});
    }
    for (const std::string name : {"console.txt", "CONX", "com0", "com10.txt", "lpt", "nul_.txt",
                                   "aux-1.dat", "conout", "readme.txt.bak", ".hidden", "a b.txt", "x.con",
                                   "help\\console\\a.txt", "aёb.txt"}) {
        SCOPED_TRACE(name);
        TORVPackage package;
        package.SetName(name);
        EXPECT_EQ(package.NameRefusal(), "");
    }
}

// Sets made on Windows write a folder part with a backslash; the file goes
// into that subfolder, which is made when missing.
TEST_F(PackagePlaceTest, NamesWithAFolderPartArePlacedInTheSubfolder) {
    struct Case {
        const char* name;
        const char* placed;
    };
    const Case cases[] = {
        {"help\\index.htm", "help/index.htm"},
        {"help/main.htm", "help/main.htm"},
        {"docs\\en\\a.txt", "docs/en/a.txt"},
        {"..a.txt", "..a.txt"},  // dots inside a part stay in the folder
    };
    fs::create_directories(Path("app"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(PackageRelativePath(c.name));
        EXPECT_FALSE(TakesWizardName(c.name));
        const std::uint32_t at = 4 + 141;
        WriteBytes(Path("s.inst"), RawSet(1, {Record(30, c.name, at, 4)}, "page"));
        TORVPackages set;
        ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
        EXPECT_EQ(set[0].PlaceInto(Path("app").string()).value(),
                  Native(Path("app/" + std::string(c.placed)).string()));
        EXPECT_EQ(ReadBytes(Path("app/" + std::string(c.placed))), "page");
    }
    EXPECT_EQ(Entries(Path("app")), (std::vector<std::string>{"..a.txt", "docs", "help"}));
}

// Whoever else may write into the installation can plant links there. A
// link standing for one of a name's folders never carries the file out of
// the folder: the package is refused and nothing is written anywhere. A link
// standing at the file's own place is replaced by the file, and the file it
// pointed to stays as it was. The folder itself may be a link of the user's.
TEST_F(PackagePlaceTest, LinksBelowTheFolderAreNeverFollowed) {
    struct Case {
        const char* name;
        const char* link;    // below app
        const char* points;  // below outside
        bool refused;
    };
    const Case cases[] = {
        {"help\\index.htm", "help", "elsewhere", true},
        {"docs\\en\\a.txt", "docs/en", "elsewhere", true},
        {"help\\index.htm", "help", "missing", true},
        {"help\\index.htm", "help", "elsewhere/index.htm", true},
        {"readme.txt", "readme.txt", "elsewhere/victim.txt", false},
        {"readme.txt", "readme.txt", "missing.txt", false},
    };
    // Every entry below outside, with the content of each file.
    const auto outside = [&] {
        std::vector<std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(Path("outside")))
            entries.push_back(fs::relative(e.path(), Path("outside")).string() + " " +
                              (e.is_regular_file() ? ReadBytes(e.path()) : "<folder>"));
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    if (!CanMakeLinks()) GTEST_SKIP() << "this system makes no symbolic links for this user";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + c.link + " -> " + c.points);
        fs::remove_all(Path("app"));
        fs::remove_all(Path("outside"));
        fs::create_directories(Path("outside/elsewhere"));
        WriteBytes(Path("outside/elsewhere/victim.txt"), "precious");
        WriteBytes(Path("outside/elsewhere/index.htm"), "their page");
        fs::create_directories(Path("app/docs"));
        fs::create_symlink(Path("outside") / c.points, Path("app") / c.link);
        const auto outsideBefore = outside();

        WriteBytes(Path("s.inst"), RawSet(1, {Record(30, c.name, 4 + 141, 4)}, "page"));
        TORVPackages set;
        ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
        const auto placed = set[0].PlaceInto(Path("app").string());
        EXPECT_EQ(outside(), outsideBefore);
        if (c.refused) {
            ASSERT_FALSE(placed);
            const std::string why = placed.error().message;
            EXPECT_NE(why.find(std::string("'") + c.name + "'"), std::string::npos) << why;
            EXPECT_NE(why.find("посиланням"), std::string::npos) << why;
            EXPECT_TRUE(fs::is_symlink(Path("app") / c.link));
        } else {
            ASSERT_TRUE(placed) << placed.error().message;
            EXPECT_EQ(*placed, Native(Path("app/readme.txt").string()));
            EXPECT_FALSE(fs::is_symlink(Path("app/readme.txt")));
            EXPECT_EQ(ReadBytes(Path("app/readme.txt")), "page");
        }
    }

    // The folder given is the user's choice and may itself be a link.
    fs::remove_all(Path("app"));
    fs::create_symlink(Path("outside/elsewhere"), Path("app"));
    WriteBytes(Path("s.inst"), RawSet(1, {Record(30, "sub\\new.txt", 4 + 141, 4)}, "page"));
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
    EXPECT_EQ(set[0].PlaceInto(Path("app").string()).value(), Native(Path("app/sub/new.txt").string()));
    EXPECT_EQ(ReadBytes(Path("outside/elsewhere/sub/new.txt")), "page");
}

TEST_F(PackagePlaceTest, PlacesALargePayloadPieceByPiece) {
    // Large enough to pass through many read and inflate pieces.
    const std::string big = SampleText(5 * 1024 * 1024 + 17, 7);
    const auto path =
        BuildSet("s.inst", {{30, "big.txt", big, Storage::Compressed}, {30, "raw.bin", big, Storage::Stored}});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    fs::create_directories(Path("app"));
    EXPECT_EQ(set[0].PlaceInto(Path("app").string()).value(), Native(Path("app/big.txt").string()));
    EXPECT_TRUE(set[1].PlaceInto(Path("app").string()));
    EXPECT_TRUE(ReadBytes(Path("app/big.txt")) == big);
    EXPECT_TRUE(ReadBytes(Path("app/raw.bin")) == big);
    EXPECT_EQ(Entries(Path("app")), (std::vector<std::string>{"big.txt", "raw.bin"}));
    EXPECT_FALSE(set[0].StoredPayload);  // streamed, not kept in memory
}

TEST_F(PackagePlaceTest, AFailedPlacingKeepsTheOldFile) {
    const std::string zlib = DeflateBytes(SampleText(100000));
    const std::uint32_t at = 4 + 141;
    WriteBytes(Path("s.inst"),
               RawSet(1, {Record(30, "a.txt", at, static_cast<std::int32_t>(zlib.size() - 10), 1)}, zlib));
    fs::create_directories(Path("app"));
    WriteBytes(Path("app/a.txt"), "the good old file");
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
    EXPECT_FALSE(set[0].PlaceInto(Path("app").string()));
    EXPECT_EQ(ReadBytes(Path("app/a.txt")), "the good old file");
    EXPECT_EQ(Entries(Path("app")), std::vector<std::string>{"a.txt"});
}

TEST_F(PackagePlaceTest, APayloadInflatingBeyondItsFileSizeIsDamagedAndNothingIsPlaced) {
    // A shared-payload bomb: a few kilobytes of zlib data for 16 MiB, shared
    // by three records that each claim a small file.
    const std::string zlib = DeflateBytes(std::string(16u << 20, '\0'));
    const std::uint32_t at = 4 + 4 * 141;
    const auto size = static_cast<std::int32_t>(zlib.size());
    std::vector<PackageRecord> records;
    for (const char* name : {"a.dat", "b.dat", "c.dat", "whole.dat"}) records.push_back(Record(20, name, at, size, 1));
    for (int i = 0; i < 3; ++i) records[static_cast<std::size_t>(i)].FileSize = 1000;
    records[3].FileSize = 16u << 20;  // the one record that is honest
    WriteBytes(Path("s.inst"), RawSet(4, records, zlib));
    fs::create_directories(Path("data"));
    WriteBytes(Path("data/a.dat"), "the good old file");

    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
    EXPECT_TRUE(set[3].PlaceInto(Path("data").string()));
    EXPECT_EQ(fs::file_size(Path("data/whole.dat")), 16u << 20);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(set[i].PlaceInto(Path("data").string())) << i;
    EXPECT_EQ(ReadBytes(Path("data/a.dat")), "the good old file");
    EXPECT_EQ(Entries(Path("data")), (std::vector<std::string>{"a.dat", "whole.dat"}));
}

TEST_F(PackagePlaceTest, WriteErrorsAreThrownAndLeaveNothing) {
    const auto path = BuildSet("s.inst", {{30, "a.txt", "data", Storage::Compressed}});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    EXPECT_THROW(set[0].PlaceInto(Path("no/such/folder").string()), std::runtime_error);
    // A folder standing where the file should go cannot be replaced.
    fs::create_directories(Path("app/a.txt"));
    try {
        (void)set[0].PlaceInto(Path("app").string());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The message names the file as the user knows it.
        EXPECT_NE(std::string(e.what()).find(Native(Path("app/a.txt").string())), std::string::npos) << e.what();
    }
    EXPECT_EQ(Entries(Path("app")), std::vector<std::string>{"a.txt"});
    // A write error ends the placing by itself; the set still delivers.
    EXPECT_EQ(PayloadOf(set[0]), "data");
}

TEST_F(PackagePlaceTest, ReplacingKeepsPermissionsAndNewProgramsCanRun) {
    const std::string elf = std::string(
                                "\x7f"
                                "ELF",
                                4) +
                            SampleText(1000);
    const auto path = BuildSet("s.inst", {{10, "orvana.exe", elf, Storage::Compressed},
                                          {30, "run.sh", "#!/bin/sh\n", Storage::Stored},
                                          {30, "readme.txt", "text", Storage::Stored}});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    if (!HasPermissionBits()) GTEST_SKIP() << "this system's files have no permission bits";
    fs::create_directories(Path("app"));
    WriteBytes(Path("app/readme.txt"), "old");
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(Path("app/readme.txt"), mode);
    // Only writing by others is not kept.
    WriteBytes(Path("app/run.sh"), "old");
    fs::permissions(Path("app/run.sh"), fs::perms::all);
    for (std::size_t i = 0; i < set.Count(); ++i) ASSERT_TRUE(set[i].PlaceInto(Path("app").string()));
    const auto exec = [](const fs::path& p) {
        return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
    };
    EXPECT_TRUE(exec(Path("app/orvana.exe")));
    EXPECT_TRUE(exec(Path("app/run.sh")));
    EXPECT_FALSE(exec(Path("app/readme.txt")));
    EXPECT_EQ(fs::status(Path("app/readme.txt")).permissions(), mode);
    EXPECT_EQ(ReadBytes(Path("app/readme.txt")), "text");
    EXPECT_EQ(fs::status(Path("app/run.sh")).permissions(),
              fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
}

// A read-only file (one copied from a CD, say) is replaced all the same, and
// the new one is read-only as the old one was. Windows refuses to rename a
// file over a read-only one; Wine lets it, so there this shows only the
// outcome.
TEST_F(PackagePlaceTest, AReadOnlyFileIsReplacedAndStaysReadOnly) {
    const auto path = BuildSet("s.inst", {{30, "readme.txt", "new text", Storage::Stored}});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    fs::create_directories(Path("app"));
    WriteBytes(Path("app/readme.txt"), "old");
    fs::permissions(Path("app/readme.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(set[0].PlaceInto(Path("app").string()));
    EXPECT_EQ(ReadBytes(Path("app/readme.txt")), "new text");
    EXPECT_EQ(fs::status(Path("app/readme.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(Entries(Path("app")), std::vector<std::string>{"readme.txt"});
}

// A file that another process holds (a lock, a program running from it) is
// replaced at once where the system lets a new file be renamed over it, and
// the holder keeps the old one it has open. Where it does not (Windows), the
// new file waits in a private temporary folder and the pair is listed for
// scopy to replace after the wizard.
TEST_F(PackagePlaceTest, AFileHeldByAnotherProcessIsReplacedAtOnceOrAfterTheWizard) {
    const auto path = BuildSet("s.inst", {{10, "orvana.exe", "new program", Storage::Compressed}});
    fs::create_directories(Path("App"));
    WriteBytes(Path("App/orvana.exe"), "old program");
    const std::string target = Native(Path("App/orvana.exe").string());
    auto lock = platform::FileLock::Acquire(Path("App/orvana.exe"));
    ASSERT_TRUE(lock);
    ASSERT_EQ(platform::FileLock::Acquire(Path("App/orvana.exe")), nullptr);
    const bool waits = platform::MustDeferReplacement(Path("App/orvana.exe"), {});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    EXPECT_EQ(set[0].PlaceInto(Path("App").string()).value(), target);
    lock.reset();
    if (!waits) {
        EXPECT_EQ(ReadBytes(Path("App/orvana.exe")), "new program");
        EXPECT_EQ(set.Replacements(), std::vector<PendingReplacement>{});
        EXPECT_EQ(Entries(TmpDir()), std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(ReadBytes(Path("App/orvana.exe")), "old program");
    EXPECT_EQ(Entries(Path("App")), std::vector<std::string>{"orvana.exe"});
    ASSERT_EQ(set.Replacements().size(), 1u);
    EXPECT_EQ(set.Replacements()[0].target, target);
    const fs::path temporary = platform::Utf8Path(set.Replacements()[0].temporary);
    EXPECT_EQ(temporary.parent_path().parent_path(), TmpDir());
    EXPECT_EQ(ReadBytes(temporary), "new program");
}

TEST_F(PackagePlaceTest, TheRunningWizardGoesToAPrivateTemporaryFolderWithOneReplacementLine) {
    const auto path = BuildSet("s.inst", {{8, "OrvSetup.exe", "new wizard", Storage::Compressed}});
    fs::create_directories(Path("App"));
    WriteBytes(Path("App/OrvSetup.exe"), "running wizard");
    // Another user of a shared temporary folder has planted a link under the
    // file's name, pointing at a file of ours; where no link can be made, a
    // file of their own.
    WriteBytes(Path("victim.txt"), "precious");
    const bool links = CanMakeLinks();
    if (links)
        fs::create_symlink(Path("victim.txt"), TmpDir() / "OrvSetup.exe");
    else
        WriteBytes(TmpDir() / "OrvSetup.exe", "planted");

    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    set[0].RunningWizard = Path("App/OrvSetup.exe").string();
    ASSERT_TRUE(set[0].PlaceInto(Path("App").string()));
    ASSERT_TRUE(set[0].PlaceInto(Path("App").string()));
    EXPECT_EQ(ReadBytes(Path("App/OrvSetup.exe")), "running wizard");
    EXPECT_EQ(ReadBytes(Path("victim.txt")), "precious");
    EXPECT_EQ(fs::is_symlink(TmpDir() / "OrvSetup.exe"), links);
    if (!links) {
        EXPECT_EQ(ReadBytes(TmpDir() / "OrvSetup.exe"), "planted");
    }

    ASSERT_EQ(set.Replacements().size(), 1u);
    const std::string target = Native(Path("App/OrvSetup.exe").string());
    const PendingReplacement waiting = set.Replacements()[0];
    // The entry keeps the case of both paths: lower-cased, "App" would become
    // "app", another folder on this file system.
    EXPECT_EQ(waiting.target, target);
    const fs::path temporary = waiting.temporary;
    EXPECT_EQ(temporary.filename(), "OrvSetup.exe");
    EXPECT_EQ(temporary.parent_path().parent_path(), TmpDir());
    EXPECT_TRUE(temporary.parent_path().filename().string().starts_with(platform::kPrivateFolderPrefix));
    if (HasPermissionBits()) {
        EXPECT_EQ(fs::status(temporary.parent_path()).permissions(), fs::perms::owner_all);
    }
    EXPECT_EQ(ReadBytes(temporary), "new wizard");
    // The same pair in other letter case counts as already listed.
    set[0].AddReplacement(LowerCase(target), LowerCase(temporary.string()));
    EXPECT_EQ(set.Replacements().size(), 1u);
    EXPECT_EQ(Entries(TmpDir()).size(), 2u);  // the planted link and the private folder
}

TEST_F(PackagePlaceTest, APackageOnItsOwnTakesAFileAsItsPayload) {
    WriteBytes(Path("orvana.dbs"), "<packet/>");
    TORVPackage p;
    p.Record.Compressed = 1;
    p.LoadPayloadFromFile(Path("orvana.dbs").string());
    EXPECT_EQ(p.Record.Compressed, 0);
    EXPECT_EQ(PayloadOf(p), "<packet/>");
    EXPECT_TRUE(p.SaveAs(Path("copy.dbs").string()));
    EXPECT_EQ(ReadBytes(Path("copy.dbs")), "<packet/>");

    TORVPackage none;
    none.LoadPayloadFromFile(Path("missing.dbs").string());
    EXPECT_EQ(PayloadOf(none), std::nullopt);
    EXPECT_TRUE(none.SaveAs(Path("nothing.dbs").string()));  // nothing to write is no failure
    EXPECT_FALSE(fs::exists(Path("nothing.dbs")));
    p.LoadPayloadFromStream(nullptr);
    EXPECT_EQ(PayloadOf(p), std::nullopt);

    // A folder of that name is no file: the payload stays as it was.
    fs::create_directories(Path("folder.dbs"));
    p.LoadPayloadFromFile(Path("orvana.dbs").string());
    EXPECT_NO_THROW(p.LoadPayloadFromFile(Path("folder.dbs").string()));
    EXPECT_EQ(PayloadOf(p), "<packet/>");
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// A run holds each folder it has entered, below each folder it places into:
// files of one subfolder name under two folders land each in its own, and a
// link put in place of a held folder later carries no file out of the
// installation.
TEST_F(PackagePlaceTest, ARunKeepsEachFolderItHoldsApart) {
    // Each package's payload is its own letter.
    const std::uint32_t at = 4 + 4 * 141;
    WriteBytes(Path("s.inst"), RawSet(4,
                                      {Record(30, "docs\\a.txt", at, 1), Record(30, "docs\\b.txt", at + 1, 1),
                                       Record(30, "top.txt", at + 2, 1), Record(30, "docs\\late.txt", at + 3, 1)},
                                      "abtl"));
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
    fs::create_directories(Path("app"));
    fs::create_directories(Path("data"));
    // The set keeps its packages in an order of its own.
    const auto named = [&](const std::string& name) -> TORVPackage& {
        for (std::size_t i = 0; i < set.Count(); ++i)
            if (set[i].Name() == name) return set[i];
        throw std::runtime_error("no package " + name);
    };
    PlacingRun run;
    for (const char* folder : {"app", "data"})
        for (const char* name : {"docs\\a.txt", "docs\\b.txt", "top.txt"})
            ASSERT_TRUE(named(name).PlaceInto(Path(folder).string(), Durability::BeforeRename, &run));
    for (const char* folder : {"app", "data"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(ReadBytes(Path(folder) / "docs" / "a.txt"), "a");
        EXPECT_EQ(ReadBytes(Path(folder) / "docs" / "b.txt"), "b");
        EXPECT_EQ(ReadBytes(Path(folder) / "top.txt"), "t");
    }
    // Windows lets no folder held open be renamed at all.
    std::error_code ec;
    fs::rename(Path("app/docs"), Path("app/moved"), ec);
    if (ec || !CanMakeLinks()) return;
    fs::create_directories(Path("outside"));
    fs::create_directory_symlink(Path("outside"), Path("app/docs"));
    (void)named("docs\\late.txt").PlaceInto(Path("app").string(), Durability::BeforeRename, &run);
    EXPECT_EQ(Entries(Path("outside")), std::vector<std::string>{});
}

// The room a run counts is the volume's: a file larger than what the volume
// has is refused, and the refusal takes nothing from what later files have.
TEST_F(PackagePlaceTest, ARunRefusesAFileLargerThanTheVolumeHas) {
    fs::create_directories(Path("app"));
    const auto free = platform::DiskFree(Path("app"));
    if (!free) GTEST_SKIP() << "this system does not say how much room its volume has";
    PlacingRun run;
    EXPECT_FALSE(run.HasRoom(Path("app"), Path("app"), *free + (std::uint64_t{1} << 30)));
    EXPECT_TRUE(run.HasRoom(Path("app"), Path("app"), 1));
    EXPECT_FALSE(run.HasRoom(Path("app"), Path("app"), *free + (std::uint64_t{1} << 30)));
}

}  // namespace
}  // namespace orv::test
