#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "WizardFixture.h"

namespace fs = std::filesystem;

namespace orv::test {
namespace {

using ProtocolTest = WizardTest;

TEST_F(ProtocolTest, LinesAppendAndEqualNeighbours) {
    struct Step {
        std::string text;
        Append append;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> lines;
    } cases[] = {
        {"append to an empty protocol starts it", {{"...OK", Append::Yes}}, {"...OK"}},
        {"append extends the last line with one blank",
         {{"Копіювання файлу 'C:\\A\\b.dll'", Append::No}, {"...OK", Append::Yes}},
         {"Копіювання файлу 'C:\\A\\b.dll' ...OK"}},
        {"an equal line in a row stands once",
         {{"-----", Append::No}, {"-----", Append::No}, {"a", Append::No}, {"-----", Append::No}},
         {"-----", "a", "-----"}},
        {"comparison is case-sensitive", {{"Line", Append::No}, {"line", Append::No}}, {"Line", "line"}},
        {"an appended text may equal the line it extends", {{"x", Append::No}, {"x", Append::Yes}}, {"x x"}},
    };
    Start();
    for (const Case& c : cases) {
        form->ProtocolMemo->lines.clear();
        for (const Step& s : c.steps) form->AddProtocol(s.text, s.append);
        EXPECT_EQ(form->ProtocolMemo->lines, c.lines) << c.what;
    }
    form->ProtocolMemo->lines.clear();
    form->AddProtocolFmt("Копіювання файлу '%s' %d", {std::string("a.dat"), std::int64_t{7}});
    form->AddProtocolFmt("Копіювання файлу '%s' %d", {std::string("a.dat"), std::int64_t{7}});
    EXPECT_EQ(form->ProtocolMemo->lines, (std::vector<std::string>{"Копіювання файлу 'a.dat' 7"}));
}

TEST_F(ProtocolTest, ScrollsOnlyWhenTheEndHasLeftTheView) {
    struct Case {
        MemoMetrics m;
        bool scroll;
    } cases[] = {
        {{5, 0, 10}, false},   // fits
        {{10, 0, 10}, false},  // the last line is the last visible one
        {{11, 0, 10}, true},   // the last line just below the view
        {{30, 15, 10}, true},
        {{20, 15, 10}, false}, // already scrolled to the end
    };
    Start();
    for (const Case& c : cases) {
        ui.scrolls.clear();
        ui.metrics = c.m;
        const int processed = ui.processCount;
        form->AddProtocol("line " + std::to_string(c.m.lines));
        EXPECT_EQ(ui.scrolls, c.scroll ? std::vector<int>{c.m.lines - 1} : std::vector<int>{})
            << c.m.lines << "/" << c.m.firstVisible;
        EXPECT_EQ(ui.processCount, processed + 1) << "each line lets the window process its messages";
    }
}

TEST_F(ProtocolTest, DataErrorTextByMode) {
    Start();
    EXPECT_EQ(form->DataErrorText(0), "");
    EXPECT_EQ(form->DataErrorText(1), "Помилка читання даних при встановленні застосунку");
    EXPECT_EQ(form->DataErrorText(2), "Помилка читання даних при оновленні застосунку");
    EXPECT_EQ(form->DataErrorText(3), "Помилка отримання даних при оновленні з Інтернет");
    EXPECT_EQ(form->DataErrorText(4), "");
    EXPECT_EQ(form->DataErrorText(9), "");
}

TEST_F(ProtocolTest, WritableFolderIsProbedOnceAndAFailureIsProbedAgain) {
    Start();
    const fs::path folder = env.Path("target");
    EXPECT_FALSE(form->CheckFolderWritable(folder.string()));
    EXPECT_TRUE(form->WritableFolders.empty());
    fs::create_directories(folder);
    EXPECT_TRUE(form->CheckFolderWritable(folder.string())) << "a failure is not remembered";
    EXPECT_FALSE(fs::exists(folder / "chk.tmp")) << "the probe leaves nothing behind";
    fs::remove_all(folder);
    // Once proven writable, the folder is not probed again in this run.
    EXPECT_TRUE(form->CheckFolderWritable(folder.string()));
    EXPECT_EQ(form->WritableFolders.size(), 1u);
}

TEST_F(ProtocolTest, ProgressHandlersDriveBarAndLabel) {
    Start();
    form->ShowTransferProgress(true);
    EXPECT_TRUE(form->SetupProgress->visible);
    EXPECT_TRUE(form->ProgressLabel->visible);
    int processed = ui.processCount;
    form->ProgressPackage("orvana.exe");
    EXPECT_EQ(form->ProgressLabel->caption, "orvana.exe");
    EXPECT_EQ(ui.processCount, processed);
    form->ProgressWorkBegin(5'000'000'000LL);
    EXPECT_EQ(form->SetupProgress->maximum, 5'000'000'000LL);
    EXPECT_EQ(form->SetupProgress->position, 0);
    form->ProgressWork(4'000'000'000LL);
    EXPECT_EQ(form->SetupProgress->position, 4'000'000'000LL);
    form->ProgressWorkEnd();
    EXPECT_EQ(ui.sleeps, (std::vector<int>{500}));
    EXPECT_EQ(form->SetupProgress->position, 0);
    EXPECT_EQ(ui.processCount, processed + 3);
}

TEST_F(ProtocolTest, WaitWhilePausedProcessesMessagesUntilTheQuestionIsAnswered) {
    Start();
    const int before = ui.processCount;
    form->WaitWhilePaused();
    EXPECT_EQ(ui.processCount, before) << "returns at once when not paused";
    form->TaskPaused = true;
    ui.onProcessMessages = [&] {
        if (ui.processCount - before == 3) form->TaskPaused = false;
    };
    form->WaitWhilePaused();
    EXPECT_EQ(ui.processCount - before, 3);
}

using RunTaskTest = WizardTest;

TEST_F(RunTaskTest, TitleAndVerdictForEveryModeAndOutcome) {
    struct Case {
        std::uint8_t mode;
        bool ok;
        std::string title, verdict;
    } cases[] = {
        {kModeInstall, true, "Протокол встановлення застосунку «Orvana»:",
         "Застосунок «Orvana» встановлений на Вашому комп'ютері"},
        {kModeInstall, false, "Протокол встановлення застосунку «Orvana»:", "Застосунок «Orvana» не встановлено"},
        {kModeUpdateFromFile, true, "Протокол оновлення застосунку «Orvana»:",
         "Застосунок «Orvana» оновлений на Вашому комп'ютері"},
        {kModeUpdateFromInternet, true, "Протокол оновлення застосунку «Orvana»:",
         "Застосунок «Orvana» оновлений на Вашому комп'ютері"},
        {kModeUpdateFromInternet, false, "Протокол оновлення застосунку «Orvana»:", "Застосунок «Orvana» не оновлено"},
        {kModeUninstall, true, "Протокол вилучення застосунку «Orvana»:",
         "Застосунок «Orvana» вилучений на Вашому комп'ютері"},
        {kModeUninstall, false, "Протокол вилучення застосунку «Orvana»:", "Застосунок «Orvana» не вилучено"},
    };
    for (const Case& c : cases) {
        form.reset();
        procs = FakeProcedures{};
        procs.install = [&](TaskHost& host, const std::string&, InstallFlag) {
            host.AddProtocol("step");
            if (c.ok) host.OfferExit();
            host.SetTaskRunning(false);
            return c.ok;
        };
        procs.uninstall = [&](TaskHost& host, const std::string&) {
            host.SetTaskSucceeded(c.ok);
            host.SetTaskRunning(false);
        };
        Start();
        SetupMode = c.mode;
        form->PriorButton->visible = true;
        form->ProtocolMemo->lines = {"old"};
        form->RunTask();
        EXPECT_EQ(form->ActivePage(), kPageProgress);
        EXPECT_EQ(form->Label26->caption, c.title);
        EXPECT_EQ(form->ProtocolMemo->lines,
                  c.mode == kModeUninstall ? std::vector<std::string>{} : std::vector<std::string>{"step"});
        EXPECT_FALSE(form->PriorButton->visible);
        EXPECT_TRUE(form->NextButton->visible);
        EXPECT_TRUE(form->NextButton->enabled);
        EXPECT_TRUE(form->NextButton->isDefault);
        EXPECT_FALSE(form->CancelButton->isDefault);
        EXPECT_FALSE(form->TaskRunning);
        EXPECT_EQ(form->TaskSucceeded, c.ok);
        Next();
        EXPECT_EQ(form->ActivePage(), kPageFinal);
        EXPECT_EQ(form->Label11->caption, c.verdict) << int(c.mode) << c.ok;
        EXPECT_FALSE(form->NextButton->visible);
        EXPECT_FALSE(form->PriorButton->visible);
        EXPECT_TRUE(form->CancelButton->isDefault);
        EXPECT_EQ(form->CancelButton->caption, "Вихід");
    }
}

TEST_F(RunTaskTest, NoModeGoesStraightToAnEmptyVerdict) {
    Start();
    SetupMode = kModeNone;
    form->Label11->caption = "stale";
    form->RunTask();
    EXPECT_EQ(form->ActivePage(), kPageFinal);
    EXPECT_EQ(form->Label11->caption, "");
    EXPECT_TRUE(procs.calls.empty());
    // The exit button closes the wizard: no task is left running.
    ScriptedUi::Click(*form->CancelButton);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(ui.closed);
}

TEST_F(RunTaskTest, InstallUsesTheSetBesideTheWizardAndRollsBackOnlyALocalFailure) {
    struct Case {
        bool localSet, ok;
        std::vector<std::string> calls;
    } cases[] = {
        {true, true, {"InstallUpdate", "WriteUninstallRecord"}},
        {true, false, {"InstallUpdate", "RemoveInstalledItems"}},
        {false, true, {"InstallUpdate", "WriteUninstallRecord"}},
        {false, false, {"InstallUpdate"}},
    };
    const std::string beside = (env.Path("wizard") / "orvana.inst").string();
    for (const Case& c : cases) {
        form.reset();
        procs = FakeProcedures{};
        procs.install = [&](TaskHost& host, const std::string&, InstallFlag) {
            host.AddUninstallItem(4, 0, "/app", "a.dll");
            return c.ok;
        };
        Create();
        if (c.localSet)
            env.WriteFile("wizard/orvana.inst");
        else
            fs::remove(beside);
        Start();
        SetupMode = kModeInstall;
        form->UninstallItems = {{4, 0, "/old", "stale.dll"}};
        form->RunTask();
        EXPECT_EQ(procs.calls, c.calls);
        EXPECT_EQ(procs.installFile, c.localSet ? beside : "");
        EXPECT_EQ(procs.installFlag, InstallFlag::Install);
        EXPECT_EQ(form->TaskSucceeded, c.ok);
        ASSERT_EQ(form->UninstallItems.size(), 1u) << "the list starts empty for every task";
        EXPECT_EQ(form->UninstallItems[0].NameValue, "a.dll");
    }
}

TEST_F(RunTaskTest, UninstallRecordIsSoughtInAppDirThenBesideTheWizard) {
    Start();
    SetupMode = kModeUninstall;
    form->AppDir = env.Path("app").string();
    form->RunTask();
    EXPECT_EQ(procs.recordPath, (env.Path("wizard") / "orvsetup.uninst").string()) << "absent in AppDir";

    const std::string inAppDir = env.WriteFile("app/orvsetup.uninst");
    form->RunTask();
    EXPECT_EQ(procs.recordPath, inAppDir);
}

TEST_F(RunTaskTest, AnEscapingErrorIsShownAndLeavesTheButtonsUsable) {
    procs.install = [](TaskHost&, const std::string&, InstallFlag) -> bool { throw std::runtime_error("disk gone"); };
    Start();
    SetupMode = kModeUpdateFromFile;
    form->RunTask();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "disk gone");
    EXPECT_EQ(ui.boxes[0].icon, MsgIcon::Error);
    EXPECT_TRUE(form->NextButton->enabled);
    EXPECT_TRUE(form->NextButton->isDefault);
    EXPECT_FALSE(form->TaskRunning);
}

// A procedure that writes numbered steps and polls the flags before each.
bool SteppedProcedure(TaskHost& host, int steps) {
    for (int i = 1; i <= steps; ++i) {
        host.WaitWhilePaused();
        if (!host.IsTaskRunning()) {
            host.AddProtocol("stopped");
            return false;
        }
        host.AddProtocol("step " + std::to_string(i));
    }
    host.OfferExit();
    host.SetTaskRunning(false);
    return true;
}

TEST_F(RunTaskTest, AProcedureMakingWayForANewerWizardClosesItAfterTheTask) {
    procs.install = [&](TaskHost& host, const std::string&, InstallFlag) {
        host.PendingReplacementList().push_back("a@@b");
        host.SetTaskRunning(false);
        host.CloseWizard();
        EXPECT_FALSE(ui.closed) << "not while the procedure still runs";
        return false;
    };
    Start();
    SetupMode = kModeUpdateFromInternet;
    form->RunTask();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(ui.closed);
}

using CancelTest = WizardTest;

TEST_F(CancelTest, CancelDuringATaskAsksAndStopsOnlyOnYes) {
    for (MsgResult answer : {MsgResult::No, MsgResult::Yes}) {
        form.reset();
        ui = ScriptedUi{};
        procs = FakeProcedures{};
        procs.install = [](TaskHost& host, const std::string&, InstallFlag) { return SteppedProcedure(host, 5); };
        Start();
        bool pausedWhileAsking = false, runningWhileAsking = false;
        std::string captionAfterAnswer;
        ui.onMessageBox = [&](const MessageBoxSpec&) {
            pausedWhileAsking = form->TaskPaused;
            runningWhileAsking = form->TaskRunning;
        };
        ui.onProcessMessages = [&] {
            const auto& lines = form->ProtocolMemo->lines;
            if (!lines.empty() && lines.back() == "step 2" && ui.boxes.empty()) {
                ui.answers = {answer};
                ScriptedUi::Click(*form->CancelButton);
                captionAfterAnswer = form->CancelButton->caption;
            }
        };
        SetupMode = kModeUpdateFromInternet;
        form->RunTask();

        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].caption, "Попередження");
        EXPECT_EQ(ui.boxes[0].text, "Ви дійсно маєте на меті припинити виконання завдання ?");
        EXPECT_EQ(ui.boxes[0].icon, MsgIcon::Question);
        EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::YesNo);
        EXPECT_TRUE(pausedWhileAsking);
        EXPECT_TRUE(runningWhileAsking);
        EXPECT_FALSE(form->TaskPaused);
        EXPECT_FALSE(ui.closed) << "Cancel during a task never closes the wizard";
        EXPECT_EQ(captionAfterAnswer, answer == MsgResult::Yes ? "Вихід" : "Відміна");
        EXPECT_EQ(form->CancelButton->caption, "Вихід");
        if (answer == MsgResult::No) {
            EXPECT_EQ(form->ProtocolMemo->lines.back(), "step 5");
            EXPECT_TRUE(form->TaskSucceeded);
        } else {
            EXPECT_EQ(form->ProtocolMemo->lines,
                      (std::vector<std::string>{"step 1", "step 2", "stopped"}));
            EXPECT_FALSE(form->TaskSucceeded);
        }
    }
}

TEST_F(CancelTest, CancelWithoutATaskClosesAtOnce) {
    Start();
    ScriptedUi::Click(*form->CancelButton);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(ui.closed);
}

TEST_F(CancelTest, ClosingTheWindowDuringATaskWaitsForTheTask) {
    procs.install = [](TaskHost& host, const std::string&, InstallFlag) { return SteppedProcedure(host, 4); };
    Start();
    ui.onProcessMessages = [&] {
        if (form->ProtocolMemo->lines.back() == "step 1" && ui.boxes.empty()) {
            ui.answers = {MsgResult::Yes};
            form->Close();
            EXPECT_FALSE(ui.closed) << "the form must outlive the running procedure";
        }
    };
    SetupMode = kModeUpdateFromInternet;
    form->RunTask();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Ви дійсно маєте на меті припинити виконання завдання ?");
    EXPECT_EQ(form->ProtocolMemo->lines.back(), "stopped");
    EXPECT_TRUE(ui.closed);
}

// A close request that arrives while the Cancel question is on screen (the
// question box runs the message loop) must not stack a second question; the
// answer to the one on screen decides whether the task stops and the wizard
// closes.
TEST_F(CancelTest, CloseWhileTheQuestionIsOnScreenDoesNotAskAgain) {
    for (MsgResult answer : {MsgResult::No, MsgResult::Yes}) {
        form.reset();
        ui = ScriptedUi{};
        procs = FakeProcedures{};
        procs.install = [](TaskHost& host, const std::string&, InstallFlag) { return SteppedProcedure(host, 3); };
        Start();
        ui.onProcessMessages = [&] {
            if (form->ProtocolMemo->lines.back() == "step 1" && ui.boxes.empty()) {
                ui.answers = {answer};
                ScriptedUi::Click(*form->CancelButton);
            }
        };
        ui.onMessageBox = [&](const MessageBoxSpec&) {
            if (ui.boxes.size() == 1) form->Close();
        };
        SetupMode = kModeUpdateFromInternet;
        form->RunTask();
        EXPECT_EQ(ui.boxes.size(), 1u) << "answer " << int(answer);
        EXPECT_EQ(form->ProtocolMemo->lines.back(), answer == MsgResult::Yes ? "stopped" : "step 3");
        EXPECT_EQ(ui.closed, answer == MsgResult::Yes);
    }
}

}  // namespace
}  // namespace orv::test
