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
