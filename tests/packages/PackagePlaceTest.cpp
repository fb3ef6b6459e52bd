#include <gtest/gtest.h>

#include "PackageFixtures.h"
#include "packages/Inflate.h"
#include "platform/FileSystem.h"
#include "util/StringUtils.h"

namespace orv::test {
namespace {

class PackagePlaceTest : public PackageTest {};

TEST_F(PackagePlaceTest, NamesThatWouldLeaveTheFolderAreRefused) {
    fs::create_directories(Path("app"));
    for (const std::string name : {"..", ".", "", "../evil.txt", "..\\evil.txt", "sub\\..\\..\\evil.txt", "sub//evil.txt",
                                   "sub\\", "/nonexistent-orv/evil.txt", "\\nonexistent-orv\\evil.txt", "C:evil.txt",
                                   "c:\\evil.txt"}) {
        SCOPED_TRACE(name);
        const std::uint32_t at = 4 + 141;
        TPackageRecord r = Record(30, "", at, 4);
        std::memcpy(r.Name, name.data(), name.size());
        WriteBytes(Path("s.inst"), RawSet(1, {r}, "evil"));
        TORVPackages set;
        ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
        EXPECT_EQ(set[0].PlaceInto(Path("app").string()), "");
        EXPECT_EQ(set.ErrorCount(), 1);
        EXPECT_NE(set.ErrorText().find("'" + name + "'"), std::string::npos) << set.ErrorText();
        EXPECT_EQ(Entries(Path("app")), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(Path("evil.txt")));
    }
}

// Sets made on Windows write a folder part with a backslash; the file goes
// into that subfolder, which is made when missing.
TEST_F(PackagePlaceTest, NamesWithAFolderPartArePlacedInTheSubfolder) {
    struct Case { const char* name; const char* placed; };
    const Case cases[] = {
        {"help\\index.htm", "help/index.htm"},
        {"help/main.htm", "help/main.htm"},
        {"docs\\en\\a.txt", "docs/en/a.txt"},
        {"..a.txt", "..a.txt"},  // dots inside a part stay in the folder
    };
    fs::create_directories(Path("app"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(IsSafePackageName(c.name));
        const std::uint32_t at = 4 + 141;
        WriteBytes(Path("s.inst"), RawSet(1, {Record(30, c.name, at, 4)}, "page"));
        TORVPackages set;
        ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
        EXPECT_EQ(set[0].PlaceInto(Path("app").string()), Path("app/" + std::string(c.placed)).string());
        EXPECT_EQ(set.ErrorCount(), 0);
        EXPECT_EQ(ReadBytes(Path("app/" + std::string(c.placed))), "page");
    }
    EXPECT_EQ(Entries(Path("app")), (std::vector<std::string>{"..a.txt", "docs", "help"}));
}

TEST_F(PackagePlaceTest, PlacesALargePayloadPieceByPiece) {
    // Large enough to pass through many read and inflate pieces.
    const std::string big = SampleText(5 * 1024 * 1024 + 17, 7);
    const auto path = BuildSet("s.inst", {{30, "big.txt", big, Storage::Compressed}, {30, "raw.bin", big, Storage::Stored}});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    fs::create_directories(Path("app"));
    EXPECT_EQ(set[0].PlaceInto(Path("app").string()), Path("app/big.txt").string());
    set[1].PlaceInto(Path("app").string());
    EXPECT_EQ(set.ErrorCount(), 0);
    EXPECT_TRUE(ReadBytes(Path("app/big.txt")) == big);
    EXPECT_TRUE(ReadBytes(Path("app/raw.bin")) == big);
    EXPECT_EQ(Entries(Path("app")), (std::vector<std::string>{"big.txt", "raw.bin"}));
    EXPECT_FALSE(set[0].StoredPayload);  // streamed, not kept in memory
}

TEST_F(PackagePlaceTest, AFailedPlacingKeepsTheOldFile) {
    const std::string zlib = DeflateBytes(SampleText(100000));
    const std::uint32_t at = 4 + 141;
    WriteBytes(Path("s.inst"), RawSet(1, {Record(30, "a.txt", at, static_cast<std::int32_t>(zlib.size() - 10), 1)}, zlib));
    fs::create_directories(Path("app"));
    WriteBytes(Path("app/a.txt"), "the good old file");
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
    set[0].PlaceInto(Path("app").string());
    EXPECT_EQ(set.ErrorCount(), 1);
    EXPECT_EQ(ReadBytes(Path("app/a.txt")), "the good old file");
    EXPECT_EQ(Entries(Path("app")), std::vector<std::string>{"a.txt"});
}

TEST_F(PackagePlaceTest, WriteErrorsAreThrownAndLeaveNothing) {
    const auto path = BuildSet("s.inst", {{30, "a.txt", "data", Storage::Compressed}});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    EXPECT_THROW(set[0].PlaceInto(Path("no/such/folder").string()), std::runtime_error);
    // A folder standing where the file should go cannot be replaced.
    fs::create_directories(Path("app/a.txt"));
    EXPECT_THROW(set[0].PlaceInto(Path("app").string()), std::runtime_error);
    EXPECT_EQ(Entries(Path("app")), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(set.ErrorCount(), 0);
}

TEST_F(PackagePlaceTest, ReplacingKeepsPermissionsAndNewProgramsCanRun) {
    const std::string elf = std::string("\x7f" "ELF", 4) + SampleText(1000);
    const auto path = BuildSet("s.inst", {{10, "orvana.exe", elf, Storage::Compressed},
                                          {30, "run.sh", "#!/bin/sh\n", Storage::Stored},
                                          {30, "readme.txt", "text", Storage::Stored}});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    fs::create_directories(Path("app"));
    WriteBytes(Path("app/readme.txt"), "old");
    fs::permissions(Path("app/readme.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    for (std::size_t i = 0; i < set.Count(); ++i) set[i].PlaceInto(Path("app").string());
    const auto exec = [](const fs::path& p) { return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none; };
    EXPECT_TRUE(exec(Path("app/orvana.exe")));
    EXPECT_TRUE(exec(Path("app/run.sh")));
    EXPECT_FALSE(exec(Path("app/readme.txt")));
    EXPECT_EQ(fs::status(Path("app/readme.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(ReadBytes(Path("app/readme.txt")), "text");
}

TEST_F(PackagePlaceTest, AFileInUseGoesToTheTemporaryFolderWithOneReplacementLine) {
    const auto path = BuildSet("s.inst", {{8, "OrvSetup.exe", "new wizard", Storage::Compressed}});
    fs::create_directories(Path("App"));
    WriteBytes(Path("App/OrvSetup.exe"), "running wizard");
    // flock locks belong to an open file description, so a lock held here
    // through its own descriptor counts as another holder.
    const auto lock = platform::FileLock::Acquire(Path("App/OrvSetup.exe"));
    ASSERT_TRUE(lock);
    ASSERT_TRUE(platform::IsFileInUse(Path("App/OrvSetup.exe")));

    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    set[0].PlaceInto(Path("App").string());
    set[0].PlaceInto(Path("App").string());
    EXPECT_EQ(ReadBytes(Path("App/OrvSetup.exe")), "running wizard");
    EXPECT_EQ(ReadBytes(TmpDir() / "OrvSetup.exe"), "new wizard");
    const std::string target = Path("App/OrvSetup.exe").string();
    const std::string temporary = (TmpDir() / "OrvSetup.exe").string();
    // The line keeps the case of both paths: lower-cased, "App" would become
    // "app", another folder on this file system.
    EXPECT_EQ(set.Replacements(), std::vector<std::string>{target + "@@" + temporary});
    // The same pair in other letter case counts as already listed.
    set[0].AddReplacement(LowerCase(target), LowerCase(temporary));
    EXPECT_EQ(set.Replacements().size(), 1u);
    EXPECT_EQ(Entries(TmpDir()), std::vector<std::string>{"OrvSetup.exe"});
    EXPECT_EQ(set.ErrorCount(), 0);
}

TEST_F(PackagePlaceTest, APackageOnItsOwnTakesAFileAsItsPayload) {
    WriteBytes(Path("orvana.dbs"), "<packet/>");
    TORVPackage p;
    p.Record.Compressed = 1;
    p.LoadPayloadFromFile(Path("orvana.dbs").string());
    EXPECT_EQ(p.Record.Compressed, 0);
    EXPECT_EQ(p.Payload(), "<packet/>");
    p.SaveAs(Path("copy.dbs").string());
    EXPECT_EQ(ReadBytes(Path("copy.dbs")), "<packet/>");

    TORVPackage none;
    none.LoadPayloadFromFile(Path("missing.dbs").string());
    EXPECT_EQ(none.Payload(), std::nullopt);
    none.SaveAs(Path("nothing.dbs").string());
    EXPECT_FALSE(fs::exists(Path("nothing.dbs")));
    p.LoadPayloadFromStream(nullptr);
    EXPECT_EQ(p.Payload(), std::nullopt);

    // A folder of that name is no file: the payload stays as it was.
    fs::create_directories(Path("folder.dbs"));
    p.LoadPayloadFromFile(Path("orvana.dbs").string());
    EXPECT_NO_THROW(p.LoadPayloadFromFile(Path("folder.dbs").string()));
    EXPECT_EQ(p.Payload(), "<packet/>");
}

}  // namespace
}  // namespace orv::test
