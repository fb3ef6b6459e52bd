#pragma once
// The runner of the confirmed task: it shows the progress page, hands the
// typed input to the procedure of the chosen mode, keeps the protocol, the
// task flags and the close requests that arrive while a task runs, and turns
// the procedure's result into buttons, lists and the verdict.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/InstallTransaction.h"
#include "platform/Process.h"
#include "task/Task.h"
#include "wizard/TaskProgress.h"

namespace orv {

class TfrmORVSetup;

// The longest protocol line the memo shows, in characters. A line may carry
// a whole registry value; laid out again at every catch-up, one of a few
// MiB would stall the window for minutes. The log and the output of a run
// from the command line keep the line whole.
inline constexpr std::size_t kShownLineLength = 1000;
// The line as the memo shows it: cut after kShownLineLength characters,
// never inside one, and ended with "…" when cut.
std::string ShownLine(const std::string& line);

class TaskRunner : public TaskContext {
public:
    explicit TaskRunner(TfrmORVSetup& form) : form_(form) {}
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // RunTask: the task of the form's mode, start to end.
    void Run();

    // Cancel while a task runs: asks the question and, on Yes, clears
    // TaskRunning so the procedure stops at its next poll, and raises the
    // task's Cancel signal, which breaks off at once what waits for the
    // network or another thread.
    void AskToStop();
    // A close request while a task runs: the form must outlive the running
    // procedure, so the request is answered once the task has returned.
    void CloseRequested();
    bool InTask() const { return inTask_; }
    // True once the uninstall task has really run in this run of the wizard;
    // only then may the wizard delete its own file when it ends.
    bool UninstallRan() const { return uninstallRan_; }
    // The result of the last task; none before one ran.
    const std::optional<TaskResult>& LastResult() const { return lastResult_; }
    // Whether the last task ran to a good end; false before one ran.
    bool TaskSucceeded() const { return lastResult_ && lastResult_->Succeeded(); }

    // Undoes a run that was cut short, through the install transaction.
    InstallTransaction::Recovery RecoverInterruptedRun(const TaskInput& input);

    // TaskContext.
    void AddProtocol(const std::string& text, Append append = Append::No) override;
    // A whole line after the task has ended, as the wizard closes.
    void AddLastLine(const std::string& text);
    void WaitWhilePaused() override;
    bool Paused() const override { return TaskPaused; }
    bool Running() const override { return TaskRunning && !(cancel_ && cancel_->Raised()); }
    std::shared_ptr<CancelSignal> Cancelling() const override { return cancel_; }
    void ShowError(const std::string& caption, const std::string& text) override;
    void ShowTransferProgress(bool visible) override;
    void ProgressTaskBegin(std::int64_t total) override;
    void ProgressTask(std::int64_t done) override;
    void ProgressWorkBegin(std::int64_t expected) override;
    void ProgressWork(std::int64_t done) override;
    void ProgressWorkEnd() override;
    void ProgressPackage(const std::string& name) override;
    void ProgressWaiting(std::int64_t seconds) override;

    bool TaskRunning = false;
    // Set for as long as the Cancel question is on screen.
    bool TaskPaused = false;
    // What the last installation placed.
    std::vector<PlacedItem> UninstallItems;
    // Files to be replaced once the wizard has ended.
    std::vector<PendingReplacement> PendingReplacements;

private:
    InstallTransaction Transaction();
    TaskResult RunMode(TaskInput& input);
    bool InstallFolderAccepted(InstallTransaction& transaction, const TaskInput& input);
    void TakeResult(const TaskResult& result);

    // Protocol lines also go to standard output in a run from the command
    // line; the last line stays open there until it is complete.
    void Echo(const std::string& text, Append append);
    void EndEcho();
    // Lets the view show the protocol and the progress and handle the
    // user's actions: at once, or only when its update interval has passed
    // since it last did while a task runs.
    enum class Now { No, Yes };
    void CatchUp(Now now);
    // The package's name beside the bar again, after a wait was shown there.
    void ShowPackageAgain();
    // The whole task on the bar and below it, and in a terminal at most
    // once a second.
    void ShowTaskProgress();

    TfrmORVSetup& form_;
    std::optional<TaskResult> lastResult_;
    std::optional<std::chrono::steady_clock::time_point> lastPause_;
    std::optional<std::chrono::steady_clock::time_point> lastCatchUp_;
    // The protocol's last line whole, which the memo may show cut: a line
    // is added or extended against it, as the log and the output have it.
    std::string lastLine_;
    ConsoleEcho console_{[](const std::string& piece) { platform::WriteOutput(stdout, piece); }};
    // Standard output is a terminal in a run from the command line: only
    // then does it show the progress line.
    bool terminal_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastTerminalLine_;
    TaskProgress task_;
    bool inTask_ = false;          // inside Run
    bool closeAfterTask_ = false;  // a close was asked for while the task ran
    bool closeOnStop_ = false;     // a close came while the Cancel question was on screen
    bool uninstallRan_ = false;
    // The Cancel of the task that runs, new for each task.
    std::shared_ptr<CancelSignal> cancel_;
    // The label beside the bar says that the server keeps the transfer
    // waiting, in place of the package's name, until bytes come again.
    std::string packageName_;
    bool waitShown_ = false;
    std::int64_t lastDone_ = 0;
};

}  // namespace orv
