// The run mode that the command line chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/TempEnvironment.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "wizard/Startup.h"

namespace fs = std::filesystem;
using orv::test::Native;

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
        // Started by scopy after it replaced the wizard's file: the mark in
        // the environment, and the choice it makes.
        bool replaced = false;
        bool marked = false;
    };
    const std::vector<Case> cases = {
        {{}, orv::SetupMode::None, ""},
        {{"/uninst"}, orv::SetupMode::Uninstall, ""},
        {{"/UnInSt"}, orv::SetupMode::Uninstall, ""},
        {{"/update"}, orv::SetupMode::UpdateFromInternet, ""},
        {{"/UPDATE"}, orv::SetupMode::UpdateFromInternet, ""},
        {{"/update", "/replaced"}, orv::SetupMode::UpdateFromInternet, "", true},
        {{"/UPDATE", "/Replaced", "/quiet"}, orv::SetupMode::UpdateFromInternet, "", true},
        {{"/update"}, orv::SetupMode::UpdateFromInternet, "", true, true},
        // Only "/update" alone is what scopy starts; the mark means nothing
        // to anything else.
        {{"/install"}, orv::SetupMode::Install, "", false, true},
        {{"/update", "set one.inst"}, orv::SetupMode::UpdateFromFile, (dir_ / "set one.inst").string(), false, true},
        // A relative name is taken from the current folder: the settings
        // keep it for a wizard that may start elsewhere.
        {{"/Update", "set one.inst"}, orv::SetupMode::UpdateFromFile, (dir_ / "set one.inst").string()},
        {{"/update", "/replaced", "set one.inst"}, orv::SetupMode::UpdateFromFile, (dir_ / "set one.inst").string(),
         true},
        {{"/install"}, orv::SetupMode::Install, ""},
        {{"/install", "set one.inst", "/quiet"}, orv::SetupMode::Install, (dir_ / "set one.inst").string()},
        {{"/INSTALL", "/dir=app", "/datadir=/srv/data/"}, orv::SetupMode::Install, ""},
        // An absolute POSIX path begins as a switch does.
        {{"/install", (dir_ / "set one.inst").string()}, orv::SetupMode::Install, (dir_ / "set one.inst").string()},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        if (c.marked) orv::platform::SetEnv(orv::platform::kStartedByReplacementVariable, "1");
        const orv::CommandLineChoice choice = orv::ParseCommandLine(c.args);
        // The programs the wizard starts do not inherit the mark.
        EXPECT_EQ(std::getenv(orv::platform::kStartedByReplacementVariable), nullptr);
        EXPECT_FALSE(choice.error);
        EXPECT_EQ(choice.mode, c.mode);
        EXPECT_EQ(choice.packageFile, c.file);
        EXPECT_EQ(choice.startedByReplacement, c.replaced);
        EXPECT_EQ(choice.argumentError, "");
        EXPECT_EQ(choice.automatic, c.mode != orv::SetupMode::None);
    }
}

TEST_F(CommandLineTest, InstallTakesItsFoldersAsAbsolutePaths) {
    // Absolute folders of this platform, one typed with a "/" at its end.
    const std::string app = (dir_ / "x").string();
    const std::string data = (dir_ / "srv" / "data").string();
    struct Case {
        std::vector<std::string> args;
        std::string app, data;
        bool desktop;
    } cases[] = {
        {{"/install"}, "", "", false},
        {{"/install", "/dir=app", "/Desktop"}, (dir_ / "app").string(), "", true},
        {{"/install", "/DIR=" + app + "/", "/DataDir=" + data}, app, data, false},
        {{"/install", "/datadir=d/../e"}, "", (dir_ / "e").string(), false},
    };
    for (const Case& c : cases) {
        const orv::CommandLineChoice choice = orv::ParseCommandLine(c.args);
        EXPECT_EQ(choice.mode, orv::SetupMode::Install);
        EXPECT_EQ(choice.appDir, c.app);
        EXPECT_EQ(choice.dataDir, c.data);
        EXPECT_EQ(choice.desktopLinks, c.desktop);
    }
}

// The shell expands "~" only at the start of a word, never after "/dir=",
// and the Windows command prompt not at all: the wizard does it, and takes
// relative paths from the current folder, so that only absolute paths in the
// platform's form reach the registry, the record and the settings.
TEST_F(CommandLineTest, PathsAreTakenAsAShellUserMeansThem) {
    orv::test::TempEnvironment env;
    const fs::path home = env.Path("home");
    const std::string absolute = dir_.string() + "/x/~/y";
    // Root's home folder as the system names it, where it names one.
    const std::optional<fs::path> rootHome = orv::platform::HomeDirOf("root");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"~", home.string()},
        {"~/", home.string()},
        {"~/Orvana", (home / "Orvana").string()},
        {"~/a/../Orvana/", (home / "Orvana").string()},
        {"rel/X", Native((dir_ / "rel/X").string())},
        {"./X/.", (dir_ / "X").string()},
        // "~user" is that user's home folder where the system can say
        // which it is; a user it does not know leaves a name.
        {"~root/X", rootHome ? (*rootHome / "X").string() : (dir_ / "~root" / "X").string()},
        {"~no-such-user-here/X", Native((dir_ / "~no-such-user-here/X").string())},
        {"X~", (dir_ / "X~").string()},
        {absolute, Native(absolute)},
        // Where a backslash separates folders, it may follow the tilde as
        // well; elsewhere it is part of a name.
        {"~\\Orvana",
         fs::path::preferred_separator == '\\' ? (home / "Orvana").string() : (dir_ / "~\\Orvana").string()},
    };
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(orv::AbsoluteUserPath(typed), expected);
        const orv::CommandLineChoice choice =
            orv::ParseCommandLine({"/install", "/dir=" + typed, "/datadir=" + typed, "/log=" + typed});
        // On the command line a "~user" that names nobody is refused.
        if (orv::UnknownUserOf(typed)) {
            EXPECT_NE(choice.argumentError.find("невідомий користувач"), std::string::npos) << choice.argumentError;
            continue;
        }
        EXPECT_EQ(choice.argumentError, "");
        EXPECT_EQ(choice.appDir, expected);
        EXPECT_EQ(choice.dataDir, expected);
        EXPECT_EQ(choice.logFile, expected);
    }
    std::ofstream(home / "update.inst") << "x";
    const orv::CommandLineChoice update = orv::ParseCommandLine({"/update", "~/update.inst"});
    EXPECT_FALSE(update.error);
    EXPECT_EQ(update.mode, orv::SetupMode::UpdateFromFile);
    EXPECT_EQ(update.packageFile, (home / "update.inst").string());
}

// "/log=FILE" may follow a task anywhere without moving the task's own
// parameters; after anything else it is no switch of the wizard's.
TEST_F(CommandLineTest, LogFileFollowsATaskAnywhere) {
    struct Case {
        std::vector<std::string> args;
        orv::SetupMode mode;
        std::string file, log;
    };
    const std::string set = (dir_ / "set one.inst").string();
    const std::string log = (dir_ / "run.log").string();
    const std::string elsewhere = (dir_ / "logs" / "orv.log").string();
    const std::string app = (dir_ / "x").string();
    const std::vector<Case> cases = {
        {{"/update", "/log=run.log", "set one.inst"}, orv::SetupMode::UpdateFromFile, set, log},
        {{"/update", "set one.inst", "/LOG=run.log"}, orv::SetupMode::UpdateFromFile, set, log},
        {{"/update", "/log=run.log"}, orv::SetupMode::UpdateFromInternet, "", log},
        {{"/uninst", "/log=" + elsewhere}, orv::SetupMode::Uninstall, "", elsewhere},
        {{"/install", "/log=run.log", "/dir=" + app}, orv::SetupMode::Install, "", log},
        {{"/log=run.log", "/update"}, orv::SetupMode::None, "", ""},
        {{"/setup", "/log=run.log"}, orv::SetupMode::None, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const orv::CommandLineChoice choice = orv::ParseCommandLine(c.args);
        EXPECT_FALSE(choice.error);
        EXPECT_EQ(choice.mode, c.mode);
        EXPECT_EQ(choice.packageFile, c.file);
        EXPECT_EQ(choice.logFile, c.log);
    }
    EXPECT_EQ(orv::ParseCommandLine({"/install", "/log=run.log", "/dir=" + app}).appDir, app);
}

TEST_F(CommandLineTest, HelpAndVersionAreAskedForByTheFirstParameterOnly) {
    struct Case {
        std::vector<std::string> args;
        orv::StartInfo info;
        orv::SetupMode mode;
    };
    const std::vector<Case> cases = {
        {{"/?"}, orv::StartInfo::Usage, orv::SetupMode::None},
        {{"-h", "/install"}, orv::StartInfo::Usage, orv::SetupMode::None},
        {{"--help"}, orv::StartInfo::Usage, orv::SetupMode::None},
        {{"--version"}, orv::StartInfo::Version, orv::SetupMode::None},
        // Elsewhere, or spelt otherwise, they are parameters the wizard
        // does not know.
        {{"/install", "/?"}, orv::StartInfo::None, orv::SetupMode::None},
        {{"/update", "--version"}, orv::StartInfo::None, orv::SetupMode::None},
        {{"--HELP"}, orv::StartInfo::None, orv::SetupMode::None},
        {{"/h"}, orv::StartInfo::None, orv::SetupMode::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const orv::CommandLineChoice choice = orv::ParseCommandLine(c.args);
        EXPECT_EQ(choice.info, c.info);
        EXPECT_EQ(choice.mode, c.mode);
        EXPECT_FALSE(choice.automatic && c.info != orv::StartInfo::None);
        EXPECT_EQ(choice.argumentError.empty(), c.info != orv::StartInfo::None);
    }
    // The usage names every task and switch and every exit code.
    const std::string usage = orv::UsageText();
    for (const char* word : {"/install [ФАЙЛ]", "/update", "/uninst", "/quiet", "/dir=", "/datadir=", "/desktop",
                             "/reinstall", "/log=", "--version", "  0 ", "  1 ", "  2 "})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
}

// A parameter the wizard cannot use is never guessed at: one line names
// it, points to the usage, and nothing is chosen.
TEST_F(CommandLineTest, MalformedParametersAreRefusedByName) {
    struct Case {
        std::vector<std::string> args;
        std::string named;  // what the line must quote
    };
    std::vector<Case> cases = {
        {{"/instal"}, "«/instal»"},
        {{"update", "set one.inst"}, "«update»"},
        {{"/quiet"}, "«/quiet»"},
        {{"/install", "/unknown"}, "«/unknown»"},
        {{"/install", "-x"}, "«-x»"},
        // A switch of another task.
        {{"/uninst", "/dir=x"}, "«/dir=x»"},
        {{"/update", "/desktop"}, "«/desktop»"},
        {{"/install", "/replaced"}, "«/replaced»"},
        // "/dir ~/O": a space where the "=" belongs.
        {{"/install", "/dir", "~/O"}, "«/dir»"},
        {{"/install", "/LOG"}, "«/LOG»"},
        {{"/install", "/dir="}, "«/dir=»"},
        {{"/update", "/log="}, "«/log=»"},
        {{"/install", "/quiet=yes"}, "«/quiet»"},
        {{"/install", "/dir=~no-such-user-here/x"}, "«no-such-user-here»"},
        {{"/install", "~no-such-user-here/set.inst"}, "«no-such-user-here»"},
        {{"/install", "set one.inst", "set one.inst"}, "зайвий параметр «set one.inst»"},
        {{"/uninst", "whatever"}, "«whatever»"},
        {{"/install", "missing.inst"}, "«missing.inst» не знайдено"},
    };
    // A group the system does not know, where folders are shared by group.
    if (!orv::platform::GroupExists("no-such-group-here"))
        cases.push_back({{"/install", "/group=no-such-group-here"}, "невідома група користувачів «no-such-group-here»"});
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const orv::CommandLineChoice choice = orv::ParseCommandLine(c.args);
        const std::string& line = choice.argumentError;
        EXPECT_EQ(line.rfind("orvsetup: ", 0), 0u) << line;
        EXPECT_NE(line.find(c.named), std::string::npos) << line;
        EXPECT_NE(line.find("orvsetup /?"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(choice.mode, orv::SetupMode::None);
        EXPECT_FALSE(choice.automatic);
        EXPECT_FALSE(choice.error);
    }
}

// ORVSETUP_SERVER names the server in place of the built-in one; a value
// that names none is refused rather than quietly replaced.
TEST_F(CommandLineTest, AServerThatCannotBeUsedIsRefused) {
    orv::test::TempEnvironment env;
    for (const char* usable : {"127.0.0.1:8080", " mirror.example.org ", "[::1]:81", ""}) {
        env.Set("ORVSETUP_SERVER", usable);
        EXPECT_EQ(orv::ServerSettingError(), "") << usable;
    }
    env.Unset("ORVSETUP_SERVER");
    EXPECT_EQ(orv::ServerSettingError(), "");
    for (const char* bad : {"evil.example/x?", "host:0", "host:", "http://host"}) {
        SCOPED_TRACE(bad);
        env.Set("ORVSETUP_SERVER", bad);
        const std::string line = orv::ServerSettingError();
        EXPECT_NE(line.find(std::string("ORVSETUP_SERVER=«") + bad + "»"), std::string::npos) << line;
        EXPECT_NE(line.find("orvsetup /?"), std::string::npos) << line;
    }
}

TEST_F(CommandLineTest, UpdateFromSomethingThatIsNoFileIsAnError) {
    for (const std::string name : {"missing.inst", "folder.inst", ""}) {
        SCOPED_TRACE(name);
        const orv::CommandLineChoice choice = orv::ParseCommandLine({"/UPDATE", name});
        ASSERT_TRUE(choice.error);
        EXPECT_EQ(choice.mode, orv::SetupMode::None);
        EXPECT_EQ(choice.packageFile, "");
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
