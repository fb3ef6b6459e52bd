// The run mode that the command line chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wizard/Startup.h"

namespace fs = std::filesystem;

namespace {

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orv-cmdline-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir_ / "folder.inst");
        std::ofstream(dir_ / "set one.inst") << "x";
        previous_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    fs::path dir_, previous_;
};

TEST_F(CommandLineTest, ChoosesTheModeByTheFirstParameter) {
    struct Case {
        std::vector<std::string> args;
        orv::SetupMode mode;
        std::string file;
        // Started by scopy after it replaced the wizard's file.
        bool replaced = false;
    };
    const std::vector<Case> cases = {
        {{}, orv::SetupMode::None, ""},
        {{"/uninst"}, orv::SetupMode::Uninstall, ""},
        {{"/UnInSt", "whatever", "more"}, orv::SetupMode::Uninstall, ""},
        {{"/update"}, orv::SetupMode::UpdateFromInternet, ""},
        {{"/UPDATE"}, orv::SetupMode::UpdateFromInternet, ""},
        {{"/update", "/replaced"}, orv::SetupMode::UpdateFromInternet, "", true},
        {{"/UPDATE", "/Replaced", "extra"}, orv::SetupMode::UpdateFromInternet, "", true},
        {{"/install", "/replaced"}, orv::SetupMode::Install, ""},
        {{"/replaced"}, orv::SetupMode::None, ""},
        // A relative name stays as typed.
        {{"/Update", "set one.inst"}, orv::SetupMode::UpdateFromFile, "set one.inst"},
        {{"/update", "set one.inst", "extra"}, orv::SetupMode::UpdateFromFile, "set one.inst"},
        // Unknown first parameters start the interactive wizard without a word.
        {{"/install"}, orv::SetupMode::Install, ""},
        {{"/INSTALL", "/dir=app", "/datadir=/srv/data/"}, orv::SetupMode::Install, ""},
        {{"update", "set one.inst"}, orv::SetupMode::None, ""},
        {{"/updatex"}, orv::SetupMode::None, ""},
        {{"set one.inst", "/update"}, orv::SetupMode::None, ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const orv::CommandLineChoice choice = orv::ParseCommandLine(c.args);
        EXPECT_FALSE(choice.error);
        EXPECT_EQ(choice.mode, c.mode);
        EXPECT_EQ(choice.updateFile, c.file);
        EXPECT_EQ(choice.startedByReplacement, c.replaced);
        EXPECT_EQ(choice.automatic, c.mode != orv::SetupMode::None);
    }
}

TEST_F(CommandLineTest, InstallTakesItsFoldersAsAbsolutePaths) {
    struct Case {
        std::vector<std::string> args;
        std::string app, data;
        bool desktop;
    } cases[] = {
        {{"/install"}, "", "", false},
        {{"/install", "/dir=app", "/Desktop"}, (dir_ / "app").string(), "", true},
        {{"/install", "/DIR=/opt/x/", "/DataDir=/srv/data"}, "/opt/x", "/srv/data", false},
        {{"/install", "/datadir=d/../e", "/unknown", "/dir="}, "", (dir_ / "e").string(), false},
    };
    for (const Case& c : cases) {
        const orv::CommandLineChoice choice = orv::ParseCommandLine(c.args);
        EXPECT_EQ(choice.mode, orv::SetupMode::Install);
        EXPECT_EQ(choice.appDir, c.app);
        EXPECT_EQ(choice.dataDir, c.data);
        EXPECT_EQ(choice.desktopLinks, c.desktop);
    }
}

TEST_F(CommandLineTest, UpdateFromSomethingThatIsNoFileIsAnError) {
    for (const std::string name : {"missing.inst", "folder.inst", ""}) {
        SCOPED_TRACE(name);
        const orv::CommandLineChoice choice = orv::ParseCommandLine({"/UPDATE", name});
        ASSERT_TRUE(choice.error);
        EXPECT_EQ(choice.mode, orv::SetupMode::None);
        EXPECT_EQ(choice.updateFile, "");
        EXPECT_EQ(choice.error->caption, "Помилка у параметрах запуску оновлення");
        EXPECT_EQ(choice.error->icon, orv::MsgIcon::Error);
        EXPECT_FALSE(choice.error->topMost);
        const std::string& text = choice.error->text;
        EXPECT_EQ(text.substr(0, text.find('\n')), "Зазначено параметр: /UPDATE " + name);
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Файл '" + name + "' не знайдено");
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    }
}

// The box that tells the user to close the running application stays on top
// of other windows; there is no wizard window yet that could own it.
TEST(StartupBoxTest, ApplicationRunningBoxIsAnErrorOnTop) {
    const orv::MessageBoxSpec box = orv::ApplicationRunningBox();
    EXPECT_EQ(box.caption, "Оновлення застосунку «Orvana»");
    EXPECT_EQ(box.text,
              "Оновлення можливе лише за умови\n"
              "завершення роботи застосунку «Orvana»\n"
              "Для продовження роботи потрібно закрити застосунок «Orvana».");
    EXPECT_EQ(box.icon, orv::MsgIcon::Error);
    EXPECT_EQ(box.buttons, orv::MsgButtons::Ok);
    EXPECT_TRUE(box.topMost);
}

}  // namespace
