#include "util/FileCtrlUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/TempEnvironment.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

class FileCtrlUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orv-fcu-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    void Write(const std::string& name, std::size_t size = 3) {
        std::ofstream(dir_ / name, std::ios::binary) << std::string(size, 'x');
    }
    std::string Dir() const { return dir_.string(); }

    fs::path dir_;
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

using test::Native;

TEST(FolderPathTest, OneSeparatorAtTheEndOrNone) {
    struct Case {
        const char* folder;
        const char* path;           // FolderPath
        const char* withSeparator;  // FolderTextWithSeparator
    };
    // Written with "/", taken with the platform's separator.
    const Case cases[] = {
        // A drive letter plays no part here: one letter is a folder name.
        {"C", "C", "C/"},
        {"C:", "C:", "C:/"},
        {"/srv/Data", "/srv/Data", "/srv/Data/"},
        {"/srv/Data/", "/srv/Data", "/srv/Data/"},
        {"/srv/Data//", "/srv/Data", "/srv/Data//"},
        {"/", "/", "/"},
        {"Дані/", "Дані", "Дані/"},
        {"", "", "/"},
    };
    for (const auto& c : cases) {
        const std::string folder = Native(c.folder);
        EXPECT_EQ(FolderPath(folder).string(), Native(c.path)) << folder;
        EXPECT_EQ(FolderTextWithSeparator(folder), Native(c.withSeparator)) << folder;
    }
    // One folder named two ways is one path.
    EXPECT_EQ(FolderPath(Native("/srv/Data/")), FolderPath(Native("/srv/Data")));
    // "/" is a separator on every platform, Windows included.
    EXPECT_EQ(FolderPath(Native("/srv/Data") + "/"), FolderPath(Native("/srv/Data")));
    EXPECT_EQ(FolderTextWithSeparator(Native("/srv/Data") + "/"), Native("/srv/Data") + "/");
}

TEST(SamePathTextTest, PartByPartAsTheSystemComparesNames) {
    // Windows, where paths name drives, ignores the case of names and takes
    // "\\" as a separator as well.
    const bool windows = fs::path("C:x").has_root_name();
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"/srv/Data", "/srv/Data", true},        {"/srv/Data", Native("/srv/Data"), true},
        {"/srv/Data", "/srv/Data/Inner", false}, {"/srv/Data", "/srv/Dat", false},
        {"srv/Data", "/srv/Data", false},        {"/srv/Data", "/srv/DATA", windows},
        {"/srv/Дані", "/srv/ДАНІ", windows},     {"C:\\srv\\Data", "c:/srv/data", windows},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SamePathText(platform::Utf8Path(c.a), platform::Utf8Path(c.b)), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(SamePathText(platform::Utf8Path(c.b), platform::Utf8Path(c.a)), c.same) << c.b << " | " << c.a;
    }
}

TEST(MatchesMaskTest, WildcardsAndCaseFolding) {
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    const Case cases[] = {
        {"y.dat", "*.dat", true},
        {"Y.DAT", "*.dat", true},
        {"y.dat.bak", "*.dat", false},
        {"y.dat", "*.*", true},
        {"README", "*.*", true},
        {"a.blb", "?.blb", true},
        {"ab.blb", "?.blb", false},
        {"Таблиця.DAT", "таблиця.dat", true},
        {"ї.bkp", "?.bkp", true},  // "?" is one character, not one byte
        {"update20261213.inst", "update*.inst", true},
        {"abc", "a*b*c*", true},
        {"abc", "a*d", false},
        {"", "*", true},
        {"x", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
}

TEST_F(FileCtrlUtilsTest, ListFilesReturnsOnlyFilesThatMatch) {
    fs::create_directory(dir_ / "x.dat");
    Write("y.dat");
    Write("Z.DAT");
    Write("y.blb");
    Write(".hidden.dat");
    EXPECT_EQ(Sorted(ListFiles(Dir(), "*.dat", WithFolder::No)),
              (std::vector<std::string>{".hidden.dat", "Z.DAT", "y.dat"}));
    EXPECT_EQ(ListFiles(Dir() + "/", "y.blb", WithFolder::Yes), std::vector<std::string>{Dir() + "/y.blb"});
    EXPECT_EQ(ListFiles(Dir(), "y.blb", WithFolder::Yes), std::vector<std::string>{Dir() + Native("/y.blb")});
    // An empty folder name is the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const std::string cwd = fs::current_path().string();
    const std::vector<std::string> here = ListFiles("", "y.blb", WithFolder::Yes);
    fs::current_path(before);
    EXPECT_EQ(here, std::vector<std::string>{cwd + Native("/y.blb")});
    EXPECT_TRUE(ListFiles(Dir(), "*.idx", WithFolder::No).empty());
    EXPECT_TRUE(ListFiles(Dir() + "/missing", "*.*", WithFolder::No).empty());
}

TEST_F(FileCtrlUtilsTest, DeleteFilesRemovesMatchesAndLeavesTheRest) {
    Write("a.bkp");
    Write("b.BKP");
    Write("c.dat");
    fs::create_directory(dir_ / "d.bkp");
    DeleteFiles(Dir(), "*.bkp");
    EXPECT_EQ(Sorted(ListFiles(Dir(), "*.*", WithFolder::No)), std::vector<std::string>{"c.dat"});
    EXPECT_TRUE(fs::is_directory(dir_ / "d.bkp"));
    DeleteFiles(Dir() + "/missing", "*.*");  // nothing to do, no error
}

TEST_F(FileCtrlUtilsTest, FileExistsForFilesOnly) {
    Write("orvana.inst", 3);
    EXPECT_TRUE(FileExists(Dir() + "/orvana.inst"));
    EXPECT_FALSE(FileExists(Dir()));  // a folder is no file
    EXPECT_FALSE(FileExists(Dir() + "/missing.inst"));
    EXPECT_FALSE(FileExists(""));
}

TEST_F(FileCtrlUtilsTest, FileSizeOfFileMaskOrNothing) {
    Write("lib.so", 1234);
    EXPECT_EQ(FileSizeOf(Dir() + "/lib.so"), 1234);
    EXPECT_EQ(FileSizeOf(Dir() + "/*.so"), 1234);
    EXPECT_EQ(FileSizeOf(Dir() + "/missing.so"), 0);
    EXPECT_EQ(FileSizeOf(Dir() + "/*.dll"), 0);
    EXPECT_EQ(FileSizeOf(Dir()), 0);  // a folder has no size of its own
}

TEST_F(FileCtrlUtilsTest, FileSizeOfDoesNotWrapBeyond32Bits) {
    const fs::path big = dir_ / "big.bin";
    std::ofstream(big).close();
    std::error_code ec;
    fs::resize_file(big, (std::uintmax_t{1} << 32) + 5, ec);  // sparse: costs no space
    if (ec) GTEST_SKIP() << "sparse files not supported here";
    EXPECT_EQ(FileSizeOf(big.string()), INT32_MAX);
}

TEST_F(FileCtrlUtilsTest, CanWriteFolderLeavesNoFileBehind) {
    EXPECT_TRUE(CanWriteFolder(Dir()));
    EXPECT_FALSE(fs::exists(dir_ / "chk.tmp"));
    EXPECT_FALSE(CanWriteFolder(Dir() + "/missing"));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(FileCtrlUtilsTest, CanWriteFolderIsFalseWhenChkTmpExists) {
    Write("chk.tmp");
    EXPECT_FALSE(CanWriteFolder(Dir()));
    EXPECT_TRUE(fs::exists(dir_ / "chk.tmp"));  // somebody else's file is kept
}

TEST_F(FileCtrlUtilsTest, CanWriteFolderIsFalseForAReadOnlyFolder) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    if (std::ofstream(dir_ / "probe").is_open()) GTEST_SKIP() << "permissions do not apply to this user";
    EXPECT_FALSE(CanWriteFolder(Dir()));
}

// The causes a user can act on are named in Ukrainian, whichever category
// the system gave them in; any other is given by its number, never in the
// system's English.
TEST_F(FileCtrlUtilsTest, SystemErrorsAreSaidInUkrainian) {
    const struct {
        std::errc code;
        std::string text;
    } cases[] = {
        {std::errc::no_space_on_device, "на диску недостатньо місця"},
        {std::errc::io_error, "помилка читання або запису на диску"},
        {std::errc::permission_denied, "доступ заборонено"},
        {std::errc::read_only_file_system, "диск доступний лише для читання"},
        {std::errc::protocol_error, "системна помилка " + std::to_string(static_cast<int>(std::errc::protocol_error))},
    };
    for (const auto& c : cases) {
        const std::error_code ec = std::make_error_code(c.code);
        EXPECT_EQ(SystemErrorText(ec), c.text) << ec.message();
    }
    // A failure the file system itself reports, in its own category.
    std::error_code missing;
    EXPECT_EQ(fs::file_size(dir_ / "missing", missing), static_cast<std::uintmax_t>(-1));
    ASSERT_TRUE(missing);
    EXPECT_EQ(SystemErrorText(missing), "файл або теку не знайдено") << missing.message();
}

// A file where the temporary folder should be leaves no room for the
// private folder of a file that must be replaced later; the run's protocol
// then shows this text, so it names the place in the user's words.
TEST_F(FileCtrlUtilsTest, APrivateFolderThatCannotBeMadeIsSaidInUkrainian) {
    test::TempEnvironment env;
    Write("tmp");
    env.SetTemp(dir_ / "tmp");
    try {
        (void)NewPrivateTempFolder();
        FAIL() << "a folder was made below a file";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Неможливо створити тимчасову теку в '", 0), 0u) << text;
        EXPECT_NE(text.find((dir_ / "tmp").string()), std::string::npos) << text;
    }
}

TEST_F(FileCtrlUtilsTest, ForceDirectoriesCreatesAllParents) {
    const std::string deep = Dir() + "/a/б/c";
    EXPECT_FALSE(DirectoryExists(deep));
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_TRUE(ForceDirectories(deep));
    Write("file");
    EXPECT_FALSE(ForceDirectories(Dir() + "/file/sub"));
    EXPECT_FALSE(DirectoryExists(Dir() + "/file"));
}

TEST_F(FileCtrlUtilsTest, SameFolderSeesThroughSpellingsAndLinks) {
    fs::create_directories(dir_ / "data" / "inner");
    // Windows makes symbolic links only for some users; there the cases
    // through links are left out.
    std::error_code ec;
    fs::create_directory_symlink(dir_ / "data", dir_ / "link", ec);
    if (!ec) fs::create_directory_symlink(dir_, dir_ / "up", ec);
    const bool links = !ec;
    // Whether the file system takes names that differ in case alone for
    // one (Windows does).
    const bool oneCase = fs::exists(dir_ / "DATA");
    const std::string d = Dir();
    const struct {
        std::string a, b;
        bool same;
        bool throughLinks = false;
    } cases[] = {
        {d + "/data", d + "/data", true},
        {d + "/data", d + "/data/", true},
        {d + "/data", d + "/data/inner/..", true},
        {d + "/data", d + "/link", true, true},
        {d + "/data/new", d + "/up/link/new", true, true},  // neither exists yet
        {d + "/Backup", d + "/Backup", true},
        {d + "/data", d + "/data/inner", false},
        {d + "/data", d + "/Data", oneCase},
        {d + "/data", d + "/Data/", oneCase},
        {d + "/data/new", d + "/data/other", false},
        {"", "", false},
        {d + "/data", "", false},
    };
    for (const auto& c : cases) {
        if (c.throughLinks && !links) continue;
        EXPECT_EQ(SameFolder(c.a, c.b), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(SameFolder(c.b, c.a), c.same) << c.b << " | " << c.a;
    }
}

}  // namespace
}  // namespace orv
