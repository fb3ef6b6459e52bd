// The wizard's start-up as a user meets it: the real orvsetup next to the
// stand-in application, each test in a home and runtime folder of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Wait.h"
#include "common/TempEnvironment.h"
#include "platform/ChildProcess.h"
#include "platform/Window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::platform::ChildProcess;
using orv::test::WaitUntil;

namespace {

const char* const kAppRunningCaption = "Оновлення застосунку «Orvana»";
const char* const kBadParamCaption = "Помилка у параметрах запуску оновлення";

// The lines of the message box with this caption as the wizard wrote it to
// stderr (caption line, text lines, blank line); empty when there is none.
std::vector<std::string> BoxLines(const std::string& stderrText, const std::string& caption) {
    std::istringstream in(stderrText);
    std::vector<std::string> lines;
    std::string line;
    bool inBox = false;
    while (std::getline(in, line)) {
        if (!inBox) {
            inBox = line == caption;
            continue;
        }
        if (line.empty()) break;
        lines.push_back(line);
    }
    return lines;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test itself looks for the programs' windows in the same
        // runtime folder, so the locations are moved for it too.
        env_ = tempEnv_.ChildEnvironment();
        env_.push_back("QT_QPA_PLATFORM=offscreen");
        env_.push_back("LANG=C.UTF-8");
        if (const char* path = std::getenv("PATH")) env_.push_back(std::string("PATH=") + path);
        root_ = tempEnv_.Root();
    }

    std::unique_ptr<ChildProcess> StartWizard(const std::vector<std::string>& args = {}) {
        auto child = std::make_unique<ChildProcess>(fs::path(ORV_BIN_DIR) / "orvsetup", args, env_);
        EXPECT_TRUE(child->Started());
        return child;
    }

    std::unique_ptr<ChildProcess> StartApp(const std::vector<std::string>& args = {}) {
        auto child = std::make_unique<ChildProcess>(fs::path(ORV_BIN_DIR) / "orvana.exe", args, env_);
        EXPECT_TRUE(child->Started());
        EXPECT_TRUE(child->WaitForOutput("orvana: ready")) << child->Stderr();
        return child;
    }

    static bool WizardWindowShown() { return orv::platform::WindowExists("TfrmORVSetup"); }

    orv::test::TempEnvironment tempEnv_;
    fs::path root_;
    std::vector<std::string> env_;
};

TEST_F(StartupTest, ApplicationThatClosesOnRequestLetsTheWizardGoOn) {
    auto app = StartApp();
    auto wizard = StartWizard();

    EXPECT_EQ(app->WaitExit(), 0);
    EXPECT_NE(app->Stdout().find("orvana: closing"), std::string::npos);
    ASSERT_TRUE(WaitUntil(WizardWindowShown)) << wizard->Stderr();
    EXPECT_TRUE(BoxLines(wizard->Stderr(), kAppRunningCaption).empty());

    ASSERT_TRUE(orv::platform::PostWindowMessage("TfrmORVSetup", "close"));
    EXPECT_EQ(wizard->WaitExit(), 0) << wizard->Stderr();
    EXPECT_FALSE(WizardWindowShown());
}

TEST_F(StartupTest, ApplicationThatStaysOpenStopsTheWizardAfterWaiting) {
    auto app = StartApp({"--ignore-close"});
    auto wizard = StartWizard();

    ASSERT_EQ(wizard->WaitExit(), 0);
    // The wizard looked for the window once, asked it to close, looked five
    // more times while waiting, and then brought it to the front. All of it
    // reached the window before "foreground", the wizard's last word.
    ASSERT_TRUE(app->WaitForOutput("orvana: got foreground")) << app->Stdout();
    const std::string seen = app->Stdout();
    EXPECT_NE(seen.find("orvana: looked for 6 times\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("orvana: looked for 7 times"), std::string::npos) << seen;
    EXPECT_LT(seen.find("orvana: got close"), seen.find("orvana: got foreground")) << seen;
    const auto lines = BoxLines(wizard->Stderr(), kAppRunningCaption);
    const std::vector<std::string> expected = {
        "Оновлення можливе лише за умови",
        "завершення роботи застосунку «Orvana»",
        "Для продовження роботи потрібно закрити застосунок «Orvana».",
    };
    EXPECT_EQ(lines, expected) << wizard->Stderr();
    EXPECT_FALSE(app->WaitExit(0ms)) << "the application must still run";
}

TEST_F(StartupTest, ApplicationWithoutWindowStopsTheWizardAtOnce) {
    auto app = StartApp({"--no-window"});
    auto wizard = StartWizard();

    ASSERT_EQ(wizard->WaitExit(), 0);
    EXPECT_EQ(BoxLines(wizard->Stderr(), kAppRunningCaption).size(), 3u) << wizard->Stderr();
    EXPECT_FALSE(WizardWindowShown());
}

TEST_F(StartupTest, SecondWizardEndsSilentlyAndBringsTheFirstToTheFront) {
    auto first = StartWizard();
    ASSERT_TRUE(WaitUntil(WizardWindowShown)) << first->Stderr();

    auto second = StartWizard();
    EXPECT_EQ(second->WaitExit(), 0);
    EXPECT_EQ(second->Stderr(), "");
    EXPECT_TRUE(first->WaitForOutput("orvsetup: brought to the front")) << first->Stderr();

    // The first wizard is unharmed and still answers.
    ASSERT_TRUE(orv::platform::PostWindowMessage("TfrmORVSetup", "close"));
    EXPECT_EQ(first->WaitExit(), 0);
}

// A task from the command line has nobody who would see the first wizard
// come to the front: the second one says in one line why it did nothing.
TEST_F(StartupTest, ASecondWizardWithATaskSaysWhyItEnds) {
    auto first = StartWizard();
    ASSERT_TRUE(WaitUntil(WizardWindowShown)) << first->Stderr();

    auto second = StartWizard({"/uninst"});
    EXPECT_EQ(second->WaitExit(), 1);
    EXPECT_EQ(second->Stderr(),
              "orvsetup: вже працює інший майстер «Orvana»; завдання не розпочато. Дочекайтеся його завершення\n");
    EXPECT_EQ(second->Stdout(), "");

    ASSERT_TRUE(orv::platform::PostWindowMessage("TfrmORVSetup", "close"));
    EXPECT_EQ(first->WaitExit(), 0);
}

// A parameter the wizard does not know opens no window and starts nothing:
// one line says which it is.
TEST_F(StartupTest, UnknownParametersAreRefusedWithoutAWindow) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/setup"}, {"update", "x"}}) {
        SCOPED_TRACE(args[0]);
        auto wizard = StartWizard(args);
        EXPECT_EQ(wizard->WaitExit(), 1);
        EXPECT_EQ(wizard->Stderr(), "orvsetup: невідомий параметр «" + args[0] + "»; довідка: orvsetup /?\n");
        EXPECT_EQ(wizard->Stdout(), "");
        EXPECT_FALSE(WizardWindowShown());
    }
}

// Without a screen, a task given on the command line runs, prints its
// protocol and ends by itself; the exit code tells how it went.
TEST_F(StartupTest, CommandLineTasksRunWithoutAScreenAndTellTheirOutcome) {
    const fs::path set = root_ / "update set.inst";
    std::ofstream(set) << "x";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string firstLine;
    } cases[] = {
        // Nothing is installed, which the update says before it reads the set.
        {{"/update", set.string()}, 1, "Застосунок «Orvana» не встановлено на комп'ютері !"},
        {{"/UNINST"}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto wizard = StartWizard(c.args);
        EXPECT_EQ(wizard->WaitExit(), c.exitCode) << wizard->Stdout() << wizard->Stderr();
        EXPECT_TRUE(BoxLines(wizard->Stderr(), kBadParamCaption).empty()) << wizard->Stderr();
        EXPECT_EQ(wizard->Stdout().substr(0, c.firstLine.size()), c.firstLine) << wizard->Stdout();
        EXPECT_FALSE(WizardWindowShown());
    }
}

TEST_F(StartupTest, UpdateParameterThatIsNoFileIsRefused) {
    const fs::path folder = root_ / "packages.inst";
    fs::create_directories(folder);
    const std::vector<std::vector<std::string>> cases = {
        {"/UPDATE", "nosuchfile"},
        {"/update", folder.string()},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        auto wizard = StartWizard(args);
        // A task asked for on the command line that cannot start has failed.
        ASSERT_EQ(wizard->WaitExit(), 1);
        const auto lines = BoxLines(wizard->Stderr(), kBadParamCaption);
        ASSERT_EQ(lines.size(), 5u) << wizard->Stderr();
        EXPECT_EQ(lines.front(), "Зазначено параметр: " + args[0] + " " + args[1]);
        EXPECT_EQ(lines.back(), "Файл '" + args[1] + "' не знайдено");
        EXPECT_FALSE(WizardWindowShown());
    }
}

}  // namespace
