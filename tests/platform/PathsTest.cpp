/*
 * Checks that the platform's folder lookups follow environment variables, the user-dirs.dirs file
 * and built-in defaults. Each lookup test first sets up a TempEnvironment and builds most expected
 * paths from its root, then changes variables and calls the functions again in the same process.
 */
#include "platform/Paths.h"

#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::platform {
namespace {

TEST(PathsTest, LocationsFollowTheEnvironment) {
    test::TempEnvironment env;
    const fs::path root = env.Root();
    EXPECT_EQ(TempFolder(), (root / "tmp").string() + "/");
    EXPECT_EQ(HomeDir(), root / "home");
    EXPECT_EQ(ConfigHome(), root / "config");
    EXPECT_EQ(DataHome(), root / "data");
    EXPECT_EQ(SystemRoot(), root / "system");
    EXPECT_EQ(DesktopDir(), root / "home" / "Desktop");
    // DesktopDir has already answered once in this test, so a result cached from that call would
    // fail here.
    env.Set("XDG_DESKTOP_DIR", root / "desk");
    EXPECT_EQ(DesktopDir(), root / "desk");
}

TEST(PathsTest, DefaultsWhenTheVariablesAreUnset) {
    test::TempEnvironment env;
    // HOME stays set, because the config and data defaults are built below it.
    for (const char* name : {"TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "ORV_SYSTEM_ROOT"}) env.Unset(name);
    const fs::path home = env.Root() / "home";
    EXPECT_EQ(TempFolder(), "/tmp/");
    EXPECT_EQ(ConfigHome(), home / ".config");
    EXPECT_EQ(DataHome(), home / ".local" / "share");
    EXPECT_EQ(SystemRoot(), fs::path("/"));
    // An installation for all users: the programs where add-on software
    // goes, what changes while it is used apart from them.
    EXPECT_EQ(CommonDataDir(), fs::path("/opt"));
    EXPECT_EQ(CommonVariableDataDir(), fs::path("/var/opt"));
    env.Set("TMPDIR", "/var/tmp/");
    EXPECT_EQ(TempFolder(), "/var/tmp/");  // no doubled separator
}

TEST(PathsTest, DesktopFromUserDirsFile) {
    test::TempEnvironment env;
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before DesktopDir reads it.
    std::ofstream(env.Root() / "config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                            << "XDG_DOCUMENTS_DIR=\"$HOME/Документи\"\n"
                                                            << "XDG_DESKTOP_DIR=\"$HOME/Стільниця\"\n";
    EXPECT_EQ(DesktopDir(), env.Root() / "home" / "Стільниця");
}

TEST(PathsTest, RuntimeDirIsCreatedForTheOwnerOnly) {
    test::TempEnvironment env;
    // The call itself makes the folder, so it must come before stat.
    const fs::path dir = RuntimeDir();
    EXPECT_EQ(dir, env.Root() / "runtime" / "kelmar");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PathsTest, ExecutablePathIsThisProgram) {
    // Renaming the test binary breaks this expectation.
    EXPECT_EQ(ExecutablePath().filename(), "tests_platform");
    EXPECT_TRUE(ExecutablePath().is_absolute());
}

}  // namespace
}  // namespace orv::platform
