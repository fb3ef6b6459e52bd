#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "WizardFixture.h"
#include "engine/ContentPackets.h"
#include "engine/Journal.h"
#include "platform/Instance.h"
#include "util/ProductKeys.h"
#include "wizard/ProtocolLog.h"
#include "wizard/TaskProgress.h"

namespace fs = std::filesystem;

namespace orv::test {
namespace {

using ProtocolTest = WizardTest;

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Each case replays its steps on an empty memo, so the expected list is the whole protocol. Only
// the directly preceding line counts as a neighbour: "-----", "-----", "a", "-----" leaves three
// lines, because the last dash line follows "a".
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
        // One form serves all the cases. Without clearing, the last line of the previous case
        // would be extended or compared with the first step of the next one.
        form->ProtocolMemo->lines.clear();
        for (const Step& s : c.steps) form->Task.AddProtocol(s.text, s.append);
        EXPECT_EQ(form->ProtocolMemo->lines, c.lines) << c.what;
    }
    form->ProtocolMemo->lines.clear();
    // The neighbour rule applies to the finished text: both calls format to the same line, so the
    // second adds nothing.
    form->Task.AddProtocolFmt("Копіювання файлу '%s' %d", {std::string("a.dat"), std::int64_t{7}});
    form->Task.AddProtocolFmt("Копіювання файлу '%s' %d", {std::string("a.dat"), std::int64_t{7}});
    EXPECT_EQ(form->ProtocolMemo->lines, (std::vector<std::string>{"Копіювання файлу 'a.dat' 7"}));
}

// The metrics are scripted and don't depend on the memo's real content. The view must move when
// lines exceeds firstVisible plus the third number: 10 against 0 + 10 stays, 11 against 10
// scrolls, 30 against 15 + 10 scrolls and 20 against 25 stays.
TEST_F(ProtocolTest, ScrollsOnlyWhenTheEndHasLeftTheView) {
    struct Case {
        MemoMetrics m;
        bool scroll;
    } cases[] = {
        {{5, 0, 10}, false},                          // fits
        {{10, 0, 10}, false},                         // the last line is the last visible one
        {{11, 0, 10}, true},                          // the last line just below the view
        {{30, 15, 10}, true}, {{20, 15, 10}, false},  // already scrolled to the end
    };
    Start();
    for (const Case& c : cases) {
        // The Ui collects scrolls over its whole life, so they are emptied to judge this case
        // alone.
        ui.scrolls.clear();
        ui.metrics = c.m;
        const int processed = ui.processCount;
        // The line count in the text makes each line differ from the one before, which keeps the
        // equal-neighbour rule out of this test.
        form->Task.AddProtocol("line " + std::to_string(c.m.lines));
        // The scroll target is the zero-based index of the last line, so 11 lines expect 10 and 30
        // lines expect 29.
        EXPECT_EQ(ui.scrolls, c.scroll ? std::vector<int>{c.m.lines - 1} : std::vector<int>{})
            << c.m.lines << "/" << c.m.firstVisible;
        EXPECT_EQ(ui.processCount, processed + 1) << "each line lets the window process its messages";
    }
}

// A task writes thousands of lines in seconds; the view catches up with
// them in batches at its own pace, and every line still reaches the protocol
// and is shown once the task has ended.
TEST_F(ProtocolTest, ATasksLinesReachTheViewInBatches) {
    // An hour between refreshes means that no second one can fall due while the loop runs, however
    // slow the machine is.
    ui.interval = std::chrono::hours(1);
    int processedDuringLines = -1;
    // The fake calls the context just as a real procedure would: a line, its result appended to
    // it, then the progress, a thousand times over.
    procs.install = [&](TaskContext& context, const TaskInput&) {
        const int before = ui.processCount;
        for (int i = 0; i < 1000; ++i) {
            context.AddProtocol("Копіювання файлу 'f" + std::to_string(i) + "'");
            context.AddProtocol(kOk, Append::Yes);
            context.ProgressWork(i);
        }
        // Counted inside the procedure, so the turns RunTask() takes before and after it are left
        // out.
        processedDuringLines = ui.processCount - before;
        return FakeProcedures::Outcome(true);
    };
    Start();
    // A thousand lines with the view still at the top put the end out of sight, so the catch-up
    // has to record a scroll.
    ui.metrics = {1000, 0, 10};
    form->state.mode = SetupMode::UpdateFromFile;
    const int before = ui.processCount;
    form->RunTask();
    EXPECT_LE(processedDuringLines, 1) << "not one turn of the message loop per line";
    // Turns beyond those counted in the loop must come from RunTask() itself, around the
    // procedure.
    EXPECT_GT(ui.processCount, before + processedDuringLines) << "the view catches up when the task ends";
    // Two thousand AddProtocol calls make a thousand lines, since each kOk extends the line before
    // it.
    ASSERT_EQ(form->ProtocolMemo->lines.size(), 1000u);
    EXPECT_EQ(form->ProtocolMemo->lines.back(), "Копіювання файлу 'f999' ...OK");
    EXPECT_FALSE(ui.scrolls.empty()) << "the end of the protocol is brought into view";
}

// A content packet may carry a registry value of megabytes, which its line
// names whole. The memo shows such a line cut, so that laying it out does
// not stall the window; the log and the output of a run from the command
// line keep it whole, with the mark that ends its step.
TEST_F(ProtocolTest, AHugeRegistryValueIsCutInTheMemoAndKeptWholeInTheLogAndOutput) {
    std::string value;
    while (value.size() < (1u << 20)) value += "Облік ";  // two bytes for each letter
    const std::string packet =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<packet>\n"
        "  <item ItemType=\"98\" Value=\"HKEY_CURRENT_USER\\Software\\Kelmar\\Orvana\\Note\" ItemValue=\"" +
        value + "\"/>\n</packet>\n";
    procs.install = [&](TaskContext& context, const TaskInput& input) {
        std::vector<PlacedItem> placed;
        ProcessContentPacket(packet, input, context, placed);
        context.AddProtocol("Встановлення застосунку завершено !");
        return FakeProcedures::Outcome(true);
    };
    const std::string logPath = env.Path("run.log").string();
    std::string error;
    run.protocolLog = ProtocolLog::Open(logPath, error);
    ASSERT_TRUE(run.protocolLog) << error;
    run.mode = SetupMode::Install;
    run.automatic = true;
    testing::internal::CaptureStdout();
    Start();
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_EQ(form->Task.LastResult()->outcome, TaskOutcome::Succeeded);
    const std::vector<std::string>& memo = form->ProtocolMemo->lines;
    for (const std::string& line : memo) EXPECT_LE(line.size(), 2 * kShownLineLength + std::string("…").size());
    const auto cut = std::find_if(memo.begin(), memo.end(), [](const std::string& line) {
        return line.starts_with("Запис ключа реєстру 'Note'='Облік Облік");
    });
    ASSERT_NE(cut, memo.end());
    EXPECT_TRUE(cut->ends_with("…")) << "the mark of its step is cut off with the rest";
    EXPECT_EQ(memo.back(), "Встановлення застосунку завершено !");
    run.protocolLog.reset();
    form.reset();

    const std::string whole = "Запис ключа реєстру 'Note'='" + value + "' ...OK";
    EXPECT_NE(output.find(whole + "\n"), std::string::npos) << "the output keeps the line whole";
    EXPECT_NE(ReadAll(logPath).find(" " + whole + "\n"), std::string::npos) << "the log keeps the line whole";
}

TEST_F(ProtocolTest, ShownLinesAreCutAtACharacter) {
    struct Case {
        const char* what;
        std::string line;
        std::string shown;
    } cases[] = {
        {"a line of the limit stays", std::string(kShownLineLength, 'a'), std::string(kShownLineLength, 'a')},
        {"one more letter is cut", std::string(kShownLineLength + 1, 'a'), std::string(kShownLineLength, 'a') + "…"},
        {"letters of two bytes count once", Repeat("ї", kShownLineLength + 5), Repeat("ї", kShownLineLength) + "…"},
        {"a cut after a short head keeps whole letters", "x" + Repeat("€", kShownLineLength),
         "x" + Repeat("€", kShownLineLength - 1) + "…"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShownLine(c.line), c.shown) << c.what;
}

TEST_F(ProtocolTest, DataErrorTextByMode) {
    Start();
    // The casts tie the texts to the numeric mode values, so renumbering SetupMode fails here.
    // Values without a text of their own, such as 0, 4 and 9, give an empty string.
    EXPECT_EQ(DataErrorText(static_cast<SetupMode>(0)), "");
    EXPECT_EQ(DataErrorText(static_cast<SetupMode>(1)), "Помилка читання даних при встановленні застосунку");
    EXPECT_EQ(DataErrorText(static_cast<SetupMode>(2)), "Помилка читання даних при оновленні застосунку");
    EXPECT_EQ(DataErrorText(static_cast<SetupMode>(3)), "Помилка отримання даних при оновленні з Інтернет");
    EXPECT_EQ(DataErrorText(static_cast<SetupMode>(4)), "");
    EXPECT_EQ(DataErrorText(static_cast<SetupMode>(9)), "");
}

TEST_F(ProtocolTest, ProgressHandlersDriveBarAndLabel) {
    Start();
    form->Task.ShowTransferProgress(true);
    EXPECT_TRUE(form->SetupProgress->visible);
    EXPECT_TRUE(form->ProgressLabel->visible);
    int processed = ui.processCount;
    form->Task.ProgressPackage("orvana.exe");
    EXPECT_EQ(form->ProgressLabel->caption, "orvana.exe");
    // Naming the package only sets the caption; the message loop is not turned for it.
    EXPECT_EQ(ui.processCount, processed);
    // The amounts are larger than 32 bits can hold, so a narrowing anywhere between the handler
    // and the bar would show up in the maximum or the position.
    form->Task.ProgressWorkBegin(5'000'000'000LL);
    EXPECT_EQ(form->SetupProgress->maximum, 5'000'000'000LL);
    EXPECT_EQ(form->SetupProgress->position, 0);
    form->Task.ProgressWork(4'000'000'000LL);
    EXPECT_EQ(form->SetupProgress->position, 4'000'000'000LL);
    form->Task.ProgressWorkEnd();
    // The end of a transfer holds the bar for 500 ms and then sets it back to 0.
    EXPECT_EQ(ui.sleeps, (std::vector<int>{500}));
    EXPECT_EQ(form->SetupProgress->position, 0);
    // Begin, work and end together account for three turns of the message loop; ProgressPackage
    // added none.
    EXPECT_EQ(ui.processCount, processed + 3);
    // The next transfer that ends straight after does not pause again: an
    // update of thousands of payloads must not wait 500 ms after each.
    form->Task.ProgressWork(7);
    form->Task.ProgressWorkEnd();
    // The list still holds just the 500 from the first end, so the second end did not sleep.
    EXPECT_EQ(ui.sleeps, (std::vector<int>{500}));
    EXPECT_EQ(form->SetupProgress->position, 0);
}

TEST_F(ProtocolTest, ARunFromTheCommandLineDoesNotPauseAfterATransfer) {
    env.WriteFile(fs::relative(fs::path(LocalAppDir()) / "orvana.exe", env.Root()).string());
    run.mode = SetupMode::UpdateFromInternet;
    run.automatic = true;
    Start();
    form->Task.ProgressWorkBegin(10);
    form->Task.ProgressWork(10);
    form->Task.ProgressWorkEnd();
    EXPECT_TRUE(ui.sleeps.empty());
    EXPECT_EQ(form->SetupProgress->position, 0);
}

// Once the task's bar has begun, each transfer moves it on from where the
// payloads placed have brought it instead of starting it again: the bar
// and the text below it count the whole task, never past its end, and do
// not pause after a payload. Once the transfers are over, a transfer of
// its own has the bar to itself again.
TEST_F(ProtocolTest, TheWholeTasksBytesDriveOneBarThroughItsTransfers) {
    constexpr std::int64_t kMb = 1024 * 1024;
    Start();
    TaskRunner& task = form->Task;
    task.ShowTransferProgress(true);
    task.ProgressTaskBegin(3 * kMb);
    EXPECT_TRUE(form->ProgressBytes->visible);
    EXPECT_EQ(form->SetupProgress->maximum, 3 * kMb);
    EXPECT_EQ(form->ProgressBytes->caption.rfind("Завантажено 0,0 з 3,0 Мб", 0), 0u) << form->ProgressBytes->caption;
    struct Step {
        const char* what;
        std::function<void()> act;
        std::int64_t position;
        const char* caption;
    };
    const Step steps[] = {
        {"a payload begins", [&] { task.ProgressWorkBegin(kMb); }, 0, "Завантажено 0,0 з 3,0 Мб"},
        {"half of it came", [&] { task.ProgressWork(kMb / 2); }, kMb / 2, "Завантажено 0,5 з 3,0 Мб"},
        {"it came whole", [&] { task.ProgressWorkEnd(); }, kMb / 2, "Завантажено 0,5 з 3,0 Мб"},
        {"it is placed", [&] { task.ProgressTask(kMb); }, kMb, "Завантажено 1,0 з 3,0 Мб"},
        {"the next begins", [&] { task.ProgressWorkBegin(2 * kMb); }, kMb, "Завантажено 1,0 з 3,0 Мб"},
        {"more than planned came", [&] { task.ProgressWork(4 * kMb); }, 3 * kMb, "Завантажено 3,0 з 3,0 Мб"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(form->SetupProgress->maximum, 3 * kMb);
        EXPECT_EQ(form->SetupProgress->position, step.position);
        EXPECT_EQ(form->ProgressBytes->caption.rfind(step.caption, 0), 0u) << form->ProgressBytes->caption;
    }
    EXPECT_TRUE(ui.sleeps.empty());
    task.ShowTransferProgress(false);
    EXPECT_FALSE(form->ProgressBytes->visible);
    task.ProgressWorkBegin(10);
    task.ProgressWork(7);
    EXPECT_EQ(form->SetupProgress->maximum, 10);
    EXPECT_EQ(form->SetupProgress->position, 7);
}

// The text of the task's progress: its unit suits the size of the task (a
// small one in kilobytes), the rate its own and only once a second has
// passed, and what is done never goes past the total.
TEST(TaskProgressTextTest, SaysTheBytesDoneOfTheTotalAndTheRate) {
    constexpr std::int64_t kKb = 1024;
    constexpr std::int64_t kMb = 1024 * kKb;
    struct Case {
        std::int64_t total, placed, transfer;
        std::chrono::milliseconds since;
        const char* text;
    };
    const Case cases[] = {
        {456 * kMb / 10 + kKb, 12 * kMb, 310 * kKb, std::chrono::milliseconds(4000),
         "Завантажено 12,3 з 45,6 Мб, 3,0 Мб/с"},
        {3 * kMb, kMb, 0, std::chrono::milliseconds(500), "Завантажено 1,0 з 3,0 Мб"},
        {300 * kKb, 100 * kKb, 0, std::chrono::milliseconds(2000), "Завантажено 100,0 з 300,0 Кб, 50,0 Кб/с"},
        {2 * kMb, 2 * kMb, 5 * kMb, std::chrono::milliseconds(1000), "Завантажено 2,0 з 2,0 Мб, 2,0 Мб/с"},
        {5120 * kMb, 0, 0, std::chrono::milliseconds(1000), "Завантажено 0,0 з 5 120,0 Мб, 0,0 Кб/с"},
        {0, 0, 0, std::chrono::milliseconds(0), "Завантажено 0,0 з 0,0 Кб"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TaskProgress progress;
        const TaskProgress::Clock::time_point start{};
        progress.Begin(c.total, start);
        progress.Placed(c.placed);
        progress.Transfer(c.transfer);
        EXPECT_EQ(progress.Text(start + c.since), c.text);
    }
}

// The protocol on standard output with a progress line below it, as a
// terminal shows it: the line that the progress cut is written again whole
// when it ends, the progress line is written over in place and taken away
// before the next text, blanks as wide as its characters, not its bytes.
TEST(ConsoleEchoTest, AProgressLineTakesItsOwnRowAndLeavesNoTrace) {
    struct Case {
        const char* what;
        std::function<void(ConsoleEcho&)> act;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"lines alone",
         [](ConsoleEcho& e) {
             e.Line("a", Append::No);
             e.Line("b", Append::No);
             e.Line("...OK", Append::Yes);
             e.End();
         },
         {"a", "\nb", " ...OK", "\n"}},
        {"a progress line below an open line",
         [](ConsoleEcho& e) {
             e.Line("Копіювання 'x'", Append::No);
             e.Progress("Завантажено 1");
             e.Progress("Завантажено 22");
             e.Line("...OK", Append::Yes);
             e.Line("next", Append::No);
             e.End();
         },
         {"Копіювання 'x'", "\nЗавантажено 1", "\r" + std::string(13, ' ') + "\rЗавантажено 22",
          "\r" + std::string(14, ' ') + "\rКопіювання 'x' ...OK", "\nnext", "\n"}},
        {"a progress line and a new line",
         [](ConsoleEcho& e) {
             e.Line("a", Append::No);
             e.Progress("p");
             e.Line("b", Append::No);
             e.End();
         },
         {"a", "\np", "\r \rb", "\n"}},
        {"a progress line at the end",
         [](ConsoleEcho& e) {
             e.Progress("Ще");
             e.End();
         },
         {"Ще", "\r  \r"}},
        {"nothing", [](ConsoleEcho& e) { e.End(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> writes;
        ConsoleEcho echo([&](const std::string& piece) { writes.push_back(piece); });
        c.act(echo);
        EXPECT_EQ(writes, c.writes);
    }
}

TEST_F(ProtocolTest, WaitWhilePausedProcessesMessagesUntilTheQuestionIsAnswered) {
    Start();
    const int before = ui.processCount;
    form->Task.WaitWhilePaused();
    EXPECT_EQ(ui.processCount, before) << "returns at once when not paused";
    form->Task.TaskPaused = true;
    // The wait runs on the test's own thread, so the flag can only change from within a turn of
    // the message loop. The hook clears it on the third turn, and the exact count of 3 shows that
    // the flag is looked at again after each turn.
    ui.onProcessMessages = [&] {
        if (ui.processCount - before == 3) form->Task.TaskPaused = false;
    };
    form->Task.WaitWhilePaused();
    EXPECT_EQ(ui.processCount - before, 3);
}

using RunTaskTest = WizardTest;

TEST_F(RunTaskTest, TitleAndVerdictForEveryModeAndOutcome) {
    struct Case {
        SetupMode mode;
        bool ok;
        std::string title, verdict;
        // The task ran to its end with errors: a table failed its check.
        bool withErrors = false;
    } cases[] = {
        {SetupMode::Install, true, "Протокол встановлення застосунку «Orvana»:",
         "Застосунок «Orvana» встановлений на Вашому комп'ютері з помилками (їх названо у протоколі)", true},
        {SetupMode::UpdateFromFile, true, "Протокол оновлення застосунку «Orvana»:",
         "Застосунок «Orvana» оновлений на Вашому комп'ютері з помилками (їх названо у протоколі)", true},
        {SetupMode::Install, true,
         "Протокол встановлення застосунку «Orvana»:", "Застосунок «Orvana» встановлений на Вашому комп'ютері"},
        {SetupMode::Install, false, "Протокол встановлення застосунку «Orvana»:", "Застосунок «Orvana» не встановлено"},
        {SetupMode::UpdateFromFile, true,
         "Протокол оновлення застосунку «Orvana»:", "Застосунок «Orvana» оновлений на Вашому комп'ютері"},
        {SetupMode::UpdateFromInternet, true,
         "Протокол оновлення застосунку «Orvana»:", "Застосунок «Orvana» оновлений на Вашому комп'ютері"},
        {SetupMode::UpdateFromInternet, false,
         "Протокол оновлення застосунку «Orvana»:", "Застосунок «Orvana» не оновлено"},
        {SetupMode::Uninstall, true,
         "Протокол вилучення застосунку «Orvana»:", "Застосунок «Orvana» вилучений на Вашому комп'ютері"},
        {SetupMode::Uninstall, false, "Протокол вилучення застосунку «Orvana»:", "Застосунок «Orvana» не вилучено"},
    };
    for (const Case& c : cases) {
        form.reset();
        procs = FakeProcedures{};
        procs.install = [&](TaskContext& context, const TaskInput&) {
            context.AddProtocol("step");
            TaskResult result = FakeProcedures::Outcome(c.ok);
            result.withErrors = c.withErrors;
            return result;
        };
        procs.uninstall = [&](TaskContext&, const std::string&) { return FakeProcedures::Outcome(c.ok); };
        env.WriteFile("wizard/orvsetup.uninst");
        Start();
        form->state.mode = c.mode;
        form->PriorButton->visible = true;
        form->ProtocolMemo->lines = {"old"};
        form->RunTask();
        EXPECT_EQ(form->ActivePage(), kPageProgress);
        EXPECT_EQ(form->protocolTitle->caption, c.title);
        EXPECT_EQ(form->ProtocolMemo->lines,
                  c.mode == SetupMode::Uninstall ? std::vector<std::string>{} : std::vector<std::string>{"step"});
        EXPECT_FALSE(form->PriorButton->visible);
        EXPECT_TRUE(form->NextButton->visible);
        EXPECT_TRUE(form->NextButton->enabled);
        EXPECT_TRUE(form->NextButton->isDefault);
        EXPECT_FALSE(form->CancelButton->isDefault);
        EXPECT_FALSE(form->Task.TaskRunning);
        EXPECT_EQ(form->Task.TaskSucceeded(), c.ok);
        Next();
        EXPECT_EQ(form->ActivePage(), kPageFinal);
        EXPECT_EQ(form->verdictLabel->caption, c.verdict) << int(c.mode) << c.ok;
        EXPECT_FALSE(form->NextButton->visible);
        EXPECT_FALSE(form->PriorButton->visible);
        EXPECT_TRUE(form->CancelButton->isDefault);
        EXPECT_EQ(form->CancelButton->caption, "Вихід");
    }
}

TEST_F(RunTaskTest, NoModeGoesStraightToAnEmptyVerdict) {
    Start();
    form->state.mode = SetupMode::None;
    // The old caption proves that the label is really emptied, not just never filled.
    form->verdictLabel->caption = "stale";
    form->RunTask();
    EXPECT_EQ(form->ActivePage(), kPageFinal);
    EXPECT_EQ(form->verdictLabel->caption, "");
    EXPECT_TRUE(procs.calls.empty());
    // The exit button closes the wizard: no task is left running.
    ScriptedUi::Click(*form->CancelButton);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(ui.closed);
}

// The procedure writes the record or undoes a failed run itself; the
// runner only takes its result.
TEST_F(RunTaskTest, InstallUsesTheSetBesideTheWizard) {
    struct Case {
        bool localSet, ok;
        std::vector<std::string> calls;
    } cases[] = {
        {true, true, {"InstallUpdate"}},
        {true, false, {"InstallUpdate"}},
        {false, true, {"InstallUpdate"}},
        {false, false, {"InstallUpdate"}},
    };
    const std::string beside = (env.Path("wizard") / "orvana.inst").string();
    for (const Case& c : cases) {
        form.reset();
        procs = FakeProcedures{};
        procs.install = [&](TaskContext&, const TaskInput&) {
            TaskResult result = FakeProcedures::Outcome(c.ok);
            // One placed item per run, whether it succeeds or fails, makes it visible that the
            // runner takes over the list in both outcomes.
            result.placedItems.push_back({PlaceKind::File, 0, "/app", "a.dll"});
            return result;
        };
        // Create() makes the wizard folder, and Start() then keeps this form and only shows it.
        // The set can thus be written or removed between the two, before the form is initialised.
        Create();
        if (c.localSet)
            env.WriteFile("wizard/orvana.inst");
        else
            fs::remove(beside);
        Start();
        form->state.mode = SetupMode::Install;
        // An entry from a supposed earlier task. If the runner appended instead of starting
        // afresh, the list would hold two items and the size check below would stop the test.
        form->Task.UninstallItems = {{PlaceKind::File, 0, "/old", "stale.dll"}};
        form->RunTask();
        EXPECT_EQ(procs.calls, c.calls);
        EXPECT_EQ(procs.installFile, c.localSet ? beside : "");
        EXPECT_EQ(procs.installMode, SetupMode::Install);
        EXPECT_EQ(form->Task.TaskSucceeded(), c.ok);
        ASSERT_EQ(form->Task.UninstallItems.size(), 1u) << "the list starts empty for every task";
        EXPECT_EQ(form->Task.UninstallItems[0].NameValue, "a.dll");
    }
}

TEST_F(RunTaskTest, UninstallRecordIsTheOneBesideTheWizardElseTheOneInAppDir) {
    Start();
    form->state.mode = SetupMode::Uninstall;
    form->state.appDir = env.Path("app").string();
    form->RunTask();
    EXPECT_EQ(procs.recordPath, (env.Path("wizard") / "orvsetup.uninst").string()) << "absent in AppDir";

    const std::string inAppDir = Native(env.WriteFile("app/orvsetup.uninst"));
    form->RunTask();
    EXPECT_EQ(procs.recordPath, inAppDir);

    // A record beside the wizard describes the installation the wizard lies
    // in, whatever folder was proposed (the registry's, which may name
    // another copy): that installation is removed, and its folder is the
    // one the wizard's closing takes away.
    const std::string beside = Native(env.WriteFile("wizard/orvsetup.uninst"));
    form->RunTask();
    EXPECT_EQ(procs.recordPath, beside);
    EXPECT_EQ(form->state.appDir, env.Path("wizard").string());
}

// What stands against the chosen folder is a question in the window, with
// the folders named; No leaves everything as it is. A task from the
// command line has nobody to ask and refuses with the question's line.
TEST_F(RunTaskTest, AFolderWithOtherFilesOrAnotherRegisteredCopyIsAskedAboutOrRefused) {
    const std::string installed = Native(env.Path("installed").string());
    const std::string chosen = Native(env.Path("chosen").string());
    env.WriteFile("installed/orvsetup.uninst");
    RegistryValueMap keys;
    AddRegistryLine(keys, ProductRegistryKey(kProductOrvana), "ORVRoot=" + installed);
    AddRegistryLine(keys, ProductRegistryKey(kProductOrvana), "ORVData=" + installed + "/Data");
    ASSERT_EQ(WriteRegistryValues(platform::RegistryRoot::CurrentUser, keys), platform::RegistryFailure::None);
    env.WriteFile("chosen/letter.txt");
    // The journal's folder and the lock are the wizard's own.
    env.WriteFile("chosen/.orvsetup-journal/journal");
    const std::string otherCopy = "Застосунок «Orvana» вже встановлено у теку\n" + installed +
                                  "\nВстановити ще одну копію у теку\n" + chosen + " ?";
    const std::string userFiles = "Тека\n" + chosen +
                                  "\nмістить файли, які не належать застосунку «Orvana» (зокрема 'letter.txt').\n"
                                  "Встановлення може замінити їх, а вилучення застосунку - видалити.\n"
                                  "Встановити застосунок у цю теку ?";
    const struct {
        const char* what;
        std::deque<MsgResult> answers;
        std::vector<std::string> asked;
        bool installs;
    } cases[] = {
        {"no to the other copy", {MsgResult::No}, {otherCopy}, false},
        {"yes, then no to the files", {MsgResult::Yes, MsgResult::No}, {otherCopy, userFiles}, false},
        {"yes to both", {MsgResult::Yes, MsgResult::Yes}, {otherCopy, userFiles}, true},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        procs.calls.clear();
        ui.boxes.clear();
        ui.answers = c.answers;
        form->state.mode = SetupMode::Install;
        form->state.appDir = chosen;
        form->RunTask();
        std::vector<std::string> asked;
        for (const MessageBoxSpec& box : ui.boxes) {
            asked.push_back(box.text);
            EXPECT_EQ(box.buttons, MsgButtons::YesNo);
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(!procs.calls.empty(), c.installs);
        if (!c.installs) {
            EXPECT_EQ(form->ActivePage(), kPageFinal);
            EXPECT_EQ(form->verdictLabel->caption, "Застосунок «Orvana» не встановлено");
        }
        EXPECT_FALSE(fs::exists(env.Path("chosen/.orvsetup.lock"))) << "the lock goes with the task";
    }

    form.reset();
    ui.boxes.clear();
    procs.calls.clear();
    run.mode = SetupMode::Install;
    run.automatic = true;
    run.appDir = chosen;
    Start();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(procs.calls.empty());
    EXPECT_EQ(form->Outcome(), ExitCode::Failed);
    const std::vector<std::string>& lines = form->ProtocolMemo->lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Застосунок «Orvana» вже встановлено у теку '" + installed + "'; другу копію у теку '" +
                            chosen + "' не встановлено. Оновіть або вилучіть встановлену копію"),
              lines.end())
        << ::testing::PrintToString(lines);
}

// While another wizard, of whatever session, holds the installation's
// lock, no task starts on it and its journal is left alone: a window that
// opens on it ends without a word, as for a second wizard of its own
// session; a task says why it did not start.
TEST_F(RunTaskTest, AnInstallationLockedByAnotherWizardIsLeftAlone) {
    const fs::path app = LocalAppDir();
    env.WriteFile(fs::relative(app / "orvana.exe", env.Root()).string(), "installed");
    {
        RunJournal journal(app.string());
        journal.BeforeWrite((app / "new.dll").string());
        env.WriteFile(fs::relative(app / "new.dll", env.Root()).string(), "new");
    }
    platform::LockedFile::Outcome outcome;
    auto held = platform::LockedFile::Take(app / ".orvsetup.lock", outcome);
    ASSERT_TRUE(held);

    Start();
    EXPECT_TRUE(ui.closed);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(fs::exists(app / "new.dll")) << "the running wizard's journal is not undone";

    for (const SetupMode mode : {SetupMode::Install, SetupMode::UpdateFromInternet, SetupMode::Uninstall}) {
        form.reset();
        ui.closed = false;
        run.mode = mode;
        run.automatic = true;
        Start();
        EXPECT_TRUE(procs.calls.empty()) << int(mode);
        EXPECT_EQ(form->Outcome(), ExitCode::Failed);
        EXPECT_EQ(form->ProtocolMemo->lines,
                  std::vector<std::string>{"Застосунком «Orvana» у теці '" + app.string() +
                                           "' зараз займається інший майстер; завдання не розпочато. Дочекайтеся його "
                                           "завершення"});
        EXPECT_TRUE(fs::exists(app / "new.dll"));
    }

    held.reset();
    form.reset();
    run = RunChoice{};
    Start();
    EXPECT_FALSE(fs::exists(app / "new.dll")) << "once the lock has gone, the run is undone";
}

// An installation for one user holds its lock in its own folder, which it
// makes for the lock when it is missing: what was made goes again when the
// task leaves it empty, also what a wizard that died with the lock had made
// (its note says how much), and stays when the installation fills it.
TEST_F(RunTaskTest, TheFoldersMadeForTheLockGoWhenNothingIsLeftInThem) {
    Start();
    const std::string app = env.Path("made/by/lock").string();
    form->state.mode = SetupMode::Install;
    form->state.appDir = app;
    RunTaskEnding(false);
    EXPECT_FALSE(fs::exists(env.Path("made")));

    procs.install = [&](TaskContext&, const TaskInput& input) {
        env.WriteFile(fs::relative(fs::path(input.folders.app) / "orvana.exe", env.Root()).string());
        return FakeProcedures::Outcome(true);
    };
    form->RunTask();
    EXPECT_TRUE(fs::exists(env.Path("made/by/lock/orvana.exe")));
    EXPECT_FALSE(fs::exists(env.Path("made/by/lock/.orvsetup.lock")));

    // A wizard killed while it held the lock of a folder it had made.
    env.WriteFile("died/app/.orvsetup.lock", "made 2");
    form->state.mode = SetupMode::Uninstall;
    form->state.appDir = env.Path("died/app").string();
    RunTaskEnding(false);
    EXPECT_FALSE(fs::exists(env.Path("died")));
    EXPECT_TRUE(fs::exists(env.Path("made/by/lock/orvana.exe")));
}

// What the pages show once a task has returned: the exit is offered after
// a removal (uninstall or roll-back), an uninstall without a record ends
// on its failed verdict at once, a failed update keeps "Відміна".
TEST_F(RunTaskTest, PagesAfterAnUninstallWithoutARecordAndAfterARollBack) {
    const struct {
        const char* name;
        SetupMode mode;
        // Whether a record lies beside the wizard before the run. It decides between the first two
        // cases: without it the task ends on the final page, with it a failed uninstall stays on
        // the progress page.
        bool record;
        int page;
        std::string cancelCaption, verdict;
    } cases[] = {
        {"uninstall without a record", SetupMode::Uninstall, false, kPageFinal, "Вихід",
         "Застосунок «Orvana» не вилучено"},
        {"uninstall that failed", SetupMode::Uninstall, true, kPageProgress, "Вихід", ""},
        {"installation rolled back", SetupMode::Install, false, kPageProgress, "Вихід", ""},
        {"failed update", SetupMode::UpdateFromFile, false, kPageProgress, "Відміна", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        procs = FakeProcedures{};
        procs.install = [](TaskContext&, const TaskInput&) { return FakeProcedures::Outcome(false); };
        procs.uninstall = [](TaskContext& context, const std::string&) {
            context.AddProtocol("step");
            return FakeProcedures::Outcome(false);
        };
        // The temp environment lives through the whole loop, so the record written for one case
        // would otherwise still be there for the next.
        fs::remove(env.Path("wizard") / "orvsetup.uninst");
        if (c.record) env.WriteFile("wizard/orvsetup.uninst");
        Start();
        form->state.mode = c.mode;
        form->RunTask();
        EXPECT_EQ(form->ActivePage(), c.page);
        EXPECT_EQ(form->CancelButton->caption, c.cancelCaption);
        // The verdict stays empty as long as the progress page is active; only the case that has
        // reached the final page expects a text.
        EXPECT_EQ(form->verdictLabel->caption, c.verdict);
        EXPECT_FALSE(form->Task.TaskSucceeded());
    }
}

// An update that placed something adds it to the record; one that could
// not do so says so and fails, since the uninstall would leave those files.
TEST_F(RunTaskTest, AnEscapingErrorIsShownAndLeavesTheButtonsUsable) {
    // The exception leaves the procedure without a TaskResult. RunTask() must catch it, since the
    // test calls it with no handler, and its what() text becomes the message box.
    procs.install = [](TaskContext&, const TaskInput&) -> TaskResult { throw std::runtime_error("disk gone"); };
    Start();
    form->state.mode = SetupMode::UpdateFromFile;
    form->RunTask();
    // An assertion that ends the test, because the lines below index the first box.
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "disk gone");
    EXPECT_EQ(ui.boxes[0].icon, MsgIcon::Error);
    EXPECT_TRUE(form->NextButton->enabled);
    EXPECT_TRUE(form->NextButton->isDefault);
    // TaskRunning has to fall on the error path too; were it left set, a later click on Cancel
    // would be treated as stopping a task.
    EXPECT_FALSE(form->Task.TaskRunning);
}

// A procedure that writes numbered steps and polls the flags before each.
TaskResult SteppedProcedure(TaskContext& context, int steps) {
    TaskResult result;
    for (int i = 1; i <= steps; ++i) {
        // The wait comes before the check so that an answer given during the pause counts at once:
        // after a Yes the next step is not written, only "stopped".
        context.WaitWhilePaused();
        if (!context.Running()) {
            context.AddProtocol("stopped");
            result.outcome = TaskOutcome::Cancelled;
            return result;
        }
        context.AddProtocol("step " + std::to_string(i));
    }
    result.outcome = TaskOutcome::Succeeded;
    return result;
}

TEST_F(RunTaskTest, AProcedureMakingWayForANewerWizardClosesItAfterTheTask) {
    procs.install = [&](TaskContext&, const TaskInput&) {
        TaskResult result;
        result.replacements.push_back({"a", "b"});
        // This flag asks for the wizard to close. The procedure only returns it, and the runner
        // acts after the procedure has ended.
        result.makeWay = true;
        EXPECT_FALSE(ui.closed) << "not while the procedure still runs";
        return result;
    };
    Start();
    form->state.mode = SetupMode::UpdateFromInternet;
    form->RunTask();
    // Closing for this reason asks no question, unlike closing the window while a task runs.
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(ui.closed);
}

using CancelTest = WizardTest;

// While a transfer waits for the server, each heartbeat lets the window
// process its messages, and from the first whole second on the label says
// how long the server has kept it waiting, until bytes come again. A
// Cancel confirmed in such a heartbeat raises the task's signal there and
// then, which breaks off what waits on other threads; the next task has a
// signal of its own, not raised.
TEST_F(CancelTest, AWaitIsShownAndTheConfirmedCancelRaisesTheTasksSignal) {
    std::vector<std::shared_ptr<CancelSignal>> signals;
    std::vector<std::string> captions;
    bool asking = false, raisedInTheWait = false, runningAfter = true;
    int processedInTheWait = 0;
    procs.install = [&](TaskContext& context, const TaskInput&) {
        signals.push_back(context.Cancelling());
        if (signals.size() > 1) return FakeProcedures::Outcome(true);
        context.ProgressPackage("big.dat");
        context.ProgressWorkBegin(100);
        for (const std::int64_t seconds : {0, 3}) {
            context.ProgressWaiting(seconds);
            captions.push_back(form->ProgressLabel->caption);
        }
        context.ProgressWork(0);  // no bytes yet
        captions.push_back(form->ProgressLabel->caption);
        context.ProgressWork(10);
        captions.push_back(form->ProgressLabel->caption);
        const int before = ui.processCount;
        asking = true;
        context.ProgressWaiting(1);
        processedInTheWait = ui.processCount - before;
        raisedInTheWait = signals.front() && signals.front()->Raised();
        runningAfter = context.Running();
        return FakeProcedures::Outcome(false);
    };
    ui.onProcessMessages = [&] {
        if (!asking || !ui.boxes.empty()) return;
        ui.answers = {MsgResult::Yes};
        ScriptedUi::Click(*form->CancelButton);
    };
    Start();
    form->state.mode = SetupMode::UpdateFromInternet;
    form->RunTask();
    EXPECT_EQ(captions, (std::vector<std::string>{"big.dat", "Очікування відповіді сервера… 3 с",
                                                  "Очікування відповіді сервера… 3 с", "big.dat"}));
    EXPECT_GE(processedInTheWait, 1);
    EXPECT_TRUE(raisedInTheWait);
    EXPECT_FALSE(runningAfter);
    form->RunTask();
    ASSERT_EQ(signals.size(), 2u);
    ASSERT_TRUE(signals[1]);
    EXPECT_NE(signals[1], signals[0]);
    EXPECT_FALSE(signals[1]->Raised());
}

TEST_F(CancelTest, CancelDuringATaskAsksAndStopsOnlyOnYes) {
    for (MsgResult answer : {MsgResult::No, MsgResult::Yes}) {
        // The form holds a reference to ui, so it is destroyed before the Ui is replaced. The new
        // Ui also forgets the boxes and the closed flag of the previous answer.
        form.reset();
        ui = ScriptedUi{};
        procs = FakeProcedures{};
        procs.install = [](TaskContext& context, const TaskInput&) { return SteppedProcedure(context, 5); };
        Start();
        bool pausedWhileAsking = false, runningWhileAsking = false;
        std::string captionAfterAnswer;
        // Runs while the question is on screen: the task must be paused so that it makes no
        // progress, yet still count as running.
        ui.onMessageBox = [&](const MessageBoxSpec&) {
            pausedWhileAsking = form->Task.TaskPaused;
            runningWhileAsking = form->Task.TaskRunning;
        };
        ui.onProcessMessages = [&] {
            const auto& lines = form->ProtocolMemo->lines;
            // The protocol can be empty on early turns, so that is tested before back(). Requiring
            // that no box has been shown limits the test to one click, although "step 2" may stay
            // the last line for several turns.
            if (!lines.empty() && lines.back() == "step 2" && ui.boxes.empty()) {
                // The answer is queued before the click, because the question is asked and
                // answered inside the click itself.
                ui.answers = {answer};
                ScriptedUi::Click(*form->CancelButton);
                captionAfterAnswer = form->CancelButton->caption;
            }
        };
        form->state.mode = SetupMode::UpdateFromInternet;
        form->RunTask();

        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].caption, "Попередження");
        EXPECT_EQ(ui.boxes[0].text, "Ви дійсно маєте на меті припинити виконання завдання ?");
        EXPECT_EQ(ui.boxes[0].icon, MsgIcon::Question);
        EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::YesNo);
        EXPECT_TRUE(pausedWhileAsking);
        EXPECT_TRUE(runningWhileAsking);
        EXPECT_FALSE(form->Task.TaskPaused);
        EXPECT_FALSE(ui.closed) << "Cancel during a task never closes the wizard";
        // Yes turns the button into the exit at once, while the procedure has not yet noticed the
        // stop; No leaves it as it was.
        EXPECT_EQ(captionAfterAnswer, answer == MsgResult::Yes ? "Вихід" : "Відміна");
        EXPECT_EQ(form->CancelButton->caption, "Вихід");
        if (answer == MsgResult::No) {
            EXPECT_EQ(form->ProtocolMemo->lines.back(), "step 5");
            EXPECT_TRUE(form->Task.TaskSucceeded());
        } else {
            // With Yes given after "step 2", the procedure finds Running() false at the start of
            // its third round and writes "stopped" in place of "step 3".
            EXPECT_EQ(form->ProtocolMemo->lines, (std::vector<std::string>{"step 1", "step 2", "stopped"}));
            EXPECT_FALSE(form->Task.TaskSucceeded());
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
    procs.install = [](TaskContext& context, const TaskInput&) { return SteppedProcedure(context, 4); };
    Start();
    ui.onProcessMessages = [&] {
        if (form->ProtocolMemo->lines.back() == "step 1" && ui.boxes.empty()) {
            ui.answers = {MsgResult::Yes};
            // Closing the window takes the same route as Cancel and asks the same question, but
            // the Yes also marks the wizard to be closed.
            form->Close();
            EXPECT_FALSE(ui.closed) << "the form must outlive the running procedure";
        }
    };
    form->state.mode = SetupMode::UpdateFromInternet;
    form->RunTask();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Ви дійсно маєте на меті припинити виконання завдання ?");
    EXPECT_EQ(form->ProtocolMemo->lines.back(), "stopped");
    // The close held back during the task is carried out by the time RunTask() returns.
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
        procs.install = [](TaskContext& context, const TaskInput&) { return SteppedProcedure(context, 3); };
        Start();
        ui.onProcessMessages = [&] {
            if (form->ProtocolMemo->lines.back() == "step 1" && ui.boxes.empty()) {
                ui.answers = {answer};
                ScriptedUi::Click(*form->CancelButton);
            }
        };
        // The box is already counted when this hook runs, so a size of 1 means the first question.
        // The guard keeps a wrongly stacked second question from calling Close() again and nesting
        // without end.
        ui.onMessageBox = [&](const MessageBoxSpec&) {
            if (ui.boxes.size() == 1) form->Close();
        };
        form->state.mode = SetupMode::UpdateFromInternet;
        form->RunTask();
        EXPECT_EQ(ui.boxes.size(), 1u) << "answer " << int(answer);
        EXPECT_EQ(form->ProtocolMemo->lines.back(), answer == MsgResult::Yes ? "stopped" : "step 3");
        // A No drops the close request together with the stop. A Yes honours both, whereas a Yes
        // to Cancel alone stops the task and leaves the wizard open.
        EXPECT_EQ(ui.closed, answer == MsgResult::Yes);
    }
}

}  // namespace
}  // namespace orv::test
