#include "util/SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/TempEnvironment.h"
#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"
#include "util/SpecialFolders.h"

namespace fs = std::filesystem;

namespace orv::test {
namespace {

// The settings file of an installation for all users moves to the folder
// of variable data once the installation has one there; until then, and
// for any other folder, it stays beside the programs. A file an earlier
// version left beside the programs is read until the new place has one,
// and its values reach the new place with the next save.
TEST(SettingsFileTest, AllUsersKeepTheirSettingsWithTheDatabase) {
    TempEnvironment env;
    const std::string app = (FolderPath(GetSpecialFolder(CSIDL_COMMON_APPDATA)) / "Kelmar" / "Orvana").string();
    const fs::path variable = FolderPath(CommonVariableDataFolder()) / "Kelmar" / "Orvana";
    const fs::path beside = fs::path(app) / "Orvana.ini";
    fs::create_directories(app);
    const std::string own = env.Path("home/Orvana").string();
    EXPECT_EQ(fs::path(SettingsFilePath(own)), fs::path(own) / "Orvana.ini");
    EXPECT_EQ(fs::path(SettingsFilePath(app)), beside) << "no folder of variable data yet";

    IniFile old;
    old.WriteString("Setup", "PathEdit", app);
    ASSERT_TRUE(old.Save(beside));
    fs::create_directories(variable / "Data");
    // Where the system keeps no separate folder (Windows), both are one.
    const bool apart = FolderPath(CommonVariableDataFolder()) != FolderPath(GetSpecialFolder(CSIDL_COMMON_APPDATA));
    const fs::path moved = apart ? variable / "Orvana.ini" : beside;
    EXPECT_EQ(fs::path(SettingsFilePath(app)), moved);

    IniFile ini;
    ASSERT_TRUE(LoadSettingsFile(ini, app));
    EXPECT_EQ(ini.ReadString("Setup", "PathEdit"), app) << "read from beside the programs";
    ini.WriteString("Database", "PatchedFor", "3.0.0.1");
    ASSERT_TRUE(SaveSettingsFile(ini, app, (variable / "Data").string(), ""));
    IniFile again;
    ASSERT_TRUE(again.Load(moved));
    EXPECT_EQ(again.ReadString("Setup", "PathEdit"), app);
    EXPECT_EQ(again.ReadString("Database", "PatchedFor"), "3.0.0.1");
}

}  // namespace
}  // namespace orv::test
