// Where things live on Windows.
#include "platform/Paths.h"
#include "platform/Process.h"

#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace orv::platform {
namespace {

TEST(PathsTest, TheTemporaryFolderAndTheProgramAreTheSystemsOwn) {
    test::TempEnvironment env;
    const std::string temp = TempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_EQ(fs::path(temp), env.Path("tmp") / "");
    EXPECT_EQ(ExecutablePath().filename(), "tests_platform.exe");
    EXPECT_TRUE(fs::is_regular_file(ExecutablePath()));
    // The shell's own folders, the menus among them: none is a folder of
    // another system's layout below the drive.
    EXPECT_NE(ProgramsDir(), CommonProgramsDir());
    EXPECT_EQ(ProgramsDir().filename(), "Programs");
    EXPECT_EQ(CommonProgramsDir().filename(), "Programs");
    for (const fs::path& folder :
         {HomeDir(), ConfigHome(), DataHome(), DesktopDir(), ProgramsDir(), CommonProgramsDir(), CommonDataDir()}) {
        EXPECT_TRUE(folder.is_absolute()) << folder;
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
}

// The environment names the user's and the shared folders, as the system
// sets it for every session; a variable that is unset or names no absolute
// path leaves the shell's folder.
TEST(PathsTest, TheEnvironmentMovesTheUsersAndTheSharedFolders) {
    test::TempEnvironment env;
    EXPECT_EQ(HomeDir(), env.Path("home"));
    EXPECT_EQ(ConfigHome(), env.Path("config"));
    EXPECT_EQ(DataHome(), env.Path("data"));
    EXPECT_EQ(CommonDataDir(), env.Path("programdata"));
    // ProgramData holds the database of an installation for all users as well.
    EXPECT_EQ(CommonVariableDataDir(), env.Path("programdata"));
    env.Unset("LOCALAPPDATA");
    const fs::path shell = DataHome();
    EXPECT_TRUE(shell.is_absolute()) << shell;
    EXPECT_NE(shell, env.Path("data"));
    env.Set("LOCALAPPDATA", "data");
    EXPECT_EQ(DataHome(), shell);
}

TEST(ProcessTest, AProgramThatIsNotThereDoesNotStart) {
    test::TempEnvironment env;
    EXPECT_FALSE(StartDetached(env.Path("tmp") / "missing.exe", {}));
    EXPECT_FALSE(StartDetached("", {}));
}

TEST(ProcessTest, EnvironmentChangesReachTheSystemAndTheRuntime) {
    SetEnv("ORV_TEST_VARIABLE", "D:\\Data 1");
    EXPECT_STREQ(std::getenv("ORV_TEST_VARIABLE"), "D:\\Data 1");
    SetEnv("ORV_TEST_VARIABLE", std::nullopt);
    EXPECT_EQ(std::getenv("ORV_TEST_VARIABLE"), nullptr);
}

}  // namespace
}  // namespace orv::platform
