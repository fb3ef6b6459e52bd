#include "wizard/TaskRunner.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"
#include "wizard/FormORVSetup.h"
#include "wizard/ProtocolLog.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

std::string UpdateTitle() {
    return Format("Протокол оновлення застосунку %s:", {kProductTitle});
}

}  // namespace

std::string ShownLine(const std::string& line) {
    std::size_t pos = 0;
    for (std::size_t shown = 0; pos < line.size() && shown < kShownLineLength; ++shown) (void)NextUtf8(line, pos);
    return pos < line.size() ? line.substr(0, pos) + "…" : line;
}

void TaskRunner::Run() {
    TfrmORVSetup& f = form_;
    f.PriorButton->visible = false;
    f.NextButton->visible = true;
    f.ProtocolMemo->lines.clear();
    f.ShowPage(kPageProgress);
    TaskRunning = true;
    f.NextButton->enabled = false;
    inTask_ = true;
    cancel_ = std::make_shared<CancelSignal>();
    task_.End();
    terminal_ = f.run_.automatic && platform::IsTerminal(stdout);
    lastTerminalLine_.reset();
    // Unattended, a request from outside to stop (Ctrl+C, the system's
    // shutdown) is the user's Cancel: the task ends stopped and undone,
    // rather than cut off half-way with its journal left for later.
    std::optional<platform::StopRequests> stopRequests;
    if (f.run_.automatic) stopRequests.emplace([cancel = cancel_] { cancel->Raise(); });

    struct Guard {
        TaskRunner& r;
        ~Guard() {
            r.form_.NextButton->isDefault = true;
            r.form_.CancelButton->isDefault = false;
            r.form_.NextButton->enabled = true;
            // Once the runner has returned no task runs, whatever the
            // procedure left behind; otherwise Cancel would keep asking.
            r.TaskRunning = false;
            r.TaskPaused = false;
            r.inTask_ = false;
        }
    };

    try {
        Guard guard{*this};
        UninstallItems.clear();
        TaskInput input = f.BuildTaskInput();
        RunMode(input);
        // The lines added since the view last caught up are shown now.
        CatchUp(Now::Yes);
    } catch (const std::exception& e) {
        // An error that escapes the procedures is shown as the platform
        // shows any unhandled error, and the wizard stays usable.
        ShowError(f.Caption, e.what());
    }
    EndEcho();

    if (closeAfterTask_) {
        closeAfterTask_ = false;
        f.Close();
    }
}

// Whatever task this wizard was started for, a run cut short is undone
// first; when that fails, the task does not start.
InstallTransaction::Recovery TaskRunner::RecoverInterruptedRun(const TaskInput& input) {
    return Transaction().RecoverInterruptedRun(input, *this);
}

InstallTransaction TaskRunner::Transaction() {
    return InstallTransaction(form_.services_.installer, form_.services_.uninstaller);
}

TaskResult TaskRunner::RunMode(TaskInput& input) {
    TfrmORVSetup& f = form_;
    InstallTransaction transaction = Transaction();
    TaskResult result;
    if (input.mode == SetupMode::None) {
        f.ShowFinalPage(Failed::No);
        return result;
    }
    // The pages refuse an update of a copy that is not there before the
    // task starts; a task from the command line is refused here, before
    // its lock or anything else is written.
    if (IsUpdate(input.mode) && input.unattended && !f.IsInstalled()) {
        f.protocolTitle->caption = UpdateTitle();
        AddProtocol(NotInstalledText());
        TakeResult(result);
        return result;
    }
    // An uninstall acts on the installation its record lies in: its lock
    // is taken and its journal recovered, whatever folder was proposed.
    std::string record;
    if (input.mode == SetupMode::Uninstall) {
        record = InstallTransaction::UninstallRecord(input);
        if (FileExists(record)) input.folders.app = platform::PathText(platform::Utf8Path(record).parent_path());
    }
    // The installation is this wizard's for the whole task; a wizard of
    // another session that works on it keeps it.
    if (transaction.LockInstallation(input) == InstallTransaction::Lock::Busy) {
        AddProtocol(InstallTransaction::BusyLine(input));
        TakeResult(result);
        return result;
    }
    if (transaction.RecoverInterruptedRun(input, *this) == InstallTransaction::Recovery::Failed) {
        TakeResult(result);
        return result;
    }
    switch (input.mode) {
        case SetupMode::None: break;
        case SetupMode::Install:
            f.protocolTitle->caption = Format("Протокол встановлення застосунку %s:", {kProductTitle});
            if (!InstallFolderAccepted(transaction, input)) {
                TakeResult(result);
                f.ShowFinalPage(Failed::Yes);
                break;
            }
            result = transaction.InstallUpdate(input, *this);
            TakeResult(result);
            break;
        case SetupMode::UpdateFromFile:
        case SetupMode::UpdateFromInternet:
            f.protocolTitle->caption = UpdateTitle();
            result = transaction.InstallUpdate(input, *this);
            TakeResult(result);
            break;
        case SetupMode::Uninstall: {
            f.protocolTitle->caption = Format("Протокол вилучення застосунку %s:", {kProductTitle});
            const bool found = FileExists(record);
            // The record lies in the folder of the installation it describes;
            // that folder, not the one proposed, is what the wizard's closing
            // takes away after the uninstall.
            if (found) f.state.appDir = input.folders.app;
            uninstallRan_ = true;
            result = transaction.Uninstall(input, *this, record);
            TakeResult(result);
            // Without a record the task could not start: its verdict is shown
            // at once, as for any task that cannot start.
            if (!found) f.ShowFinalPage(Failed::Yes);
            break;
        }
    }
    return result;
}

// Each concern about the chosen folders is a question in the window; a
// task from the command line has nobody to ask and refuses.
bool TaskRunner::InstallFolderAccepted(InstallTransaction& transaction, const TaskInput& input) {
    for (const InstallConcern& concern : transaction.InstallConcerns(input, *this)) {
        if (!input.unattended &&
            form_.Warning(concern.question, MsgIcon::Question, MsgButtons::YesNo) == MsgResult::Yes)
            continue;
        AddProtocol(concern.refusal);
        return false;
    }
    return true;
}

void TaskRunner::TakeResult(const TaskResult& result) {
    TfrmORVSetup& f = form_;
    lastResult_ = result;
    UninstallItems = result.placedItems;
    PendingReplacements.insert(PendingReplacements.end(), result.replacements.begin(), result.replacements.end());
    if (result.backupFolder) f.state.backupDir = *result.backupFolder;
    // A task that ended normally offers the exit; a stopped one has done so
    // when the user confirmed Cancel. So does an uninstall whatever its
    // verdict, and a failed installation, which the roll-back then takes
    // away: nothing is left to cancel. A failed update keeps "Відміна".
    if (result.Succeeded() || f.state.mode == SetupMode::Uninstall || f.state.mode == SetupMode::Install) f.OfferExit();
    TaskRunning = false;
    if (result.makeWay) {
        // A newer wizard takes over: this one keeps the user's choices for
        // it and closes once the runner has returned, without asking.
        f.SaveSettings();
        closeAfterTask_ = true;
    }
}

void TaskRunner::AskToStop() {
    TaskPaused = true;
    form_.ui_.ProcessMessages();
    if (form_.Warning("Ви дійсно маєте на меті припинити виконання завдання ?", MsgIcon::Question, MsgButtons::YesNo) ==
        MsgResult::Yes) {
        form_.OfferExit();
        TaskRunning = false;
        if (cancel_) cancel_->Raise();
        if (closeOnStop_) closeAfterTask_ = true;
    }
    closeOnStop_ = false;
    TaskPaused = false;
    form_.ui_.ProcessMessages();
}

void TaskRunner::CloseRequested() {
    // The question may already be on screen (its box runs the message
    // loop): its answer decides, and a Yes then closes the wizard too.
    if (TaskPaused) {
        closeOnStop_ = true;
        return;
    }
    if (TaskRunning) AskToStop();
    if (!TaskRunning) closeAfterTask_ = true;
}

void TaskRunner::AddProtocol(const std::string& text, Append append) {
    std::vector<std::string>& memo = form_.ProtocolMemo->lines;
    // The memo is emptied for each task; what it shows last is what the
    // kept line stands for, unless the memo was given lines of its own.
    if (memo.empty() || memo.back() != ShownLine(lastLine_)) lastLine_ = memo.empty() ? std::string() : memo.back();
    std::vector<std::string> last;
    if (!memo.empty()) last.push_back(std::move(lastLine_));
    const ProtocolChange change = AddProtocolLine(last, text, append);
    if (!last.empty()) lastLine_ = std::move(last.back());
    if (change != ProtocolChange::Dropped) {
        if (change == ProtocolChange::Added) memo.emplace_back();
        memo.back() = ShownLine(lastLine_);
        Echo(text, change == ProtocolChange::Extended ? Append::Yes : Append::No);
    }
    CatchUp(Now::No);
}

void TaskRunner::CatchUp(Now now) {
    // A task adds thousands of lines in a few seconds. Letting the window
    // lay out and draw after each one would cost more than the task itself,
    // so while a task runs the view catches up at most once per its
    // interval, taking all lines added since in one go; the user's clicks
    // are handled just as often, which keeps Cancel prompt.
    Ui& ui = form_.ui_;
    if (now == Now::No && inTask_ && lastCatchUp_ &&
        std::chrono::steady_clock::now() - *lastCatchUp_ < ui.UpdateInterval())
        return;
    // Scroll only when the last line has left the visible area.
    Control& memo = *form_.ProtocolMemo;
    const MemoMetrics m = ui.Metrics(memo);
    if (m.lines - 1 >= m.firstVisible + m.visibleLines) ui.ScrollMemo(memo, m.lines - 1);
    ui.ProcessMessages();
    lastCatchUp_ = std::chrono::steady_clock::now();
}

void TaskRunner::AddLastLine(const std::string& text) {
    AddProtocol(text);
    EndEcho();
}

void TaskRunner::Echo(const std::string& text, Append append) {
    if (form_.run_.protocolLog) form_.run_.protocolLog->Write(text, append);
    if (form_.run_.automatic) console_.Line(text, append);
}

void TaskRunner::EndEcho() {
    if (form_.run_.protocolLog) form_.run_.protocolLog->EndLine();
    console_.End();
}

void TaskRunner::WaitWhilePaused() {
    while (TaskPaused) form_.ui_.ProcessMessages();
}

void TaskRunner::ShowError(const std::string& caption, const std::string& text) {
    form_.ui_.MessageBox({caption, text, MsgIcon::Error, MsgButtons::Ok});
}

void TaskRunner::ShowTransferProgress(bool visible) {
    form_.SetupProgress->visible = form_.ProgressLabel->visible = visible;
    if (visible) return;
    // The task's bar ends with the transfers it counted.
    task_.End();
    form_.ProgressBytes->visible = false;
}

void TaskRunner::ProgressTaskBegin(std::int64_t total) {
    task_.Begin(total, std::chrono::steady_clock::now());
    form_.SetupProgress->maximum = task_.Total();
    form_.ProgressBytes->visible = true;
    ShowTaskProgress();
}

void TaskRunner::ProgressTask(std::int64_t done) {
    task_.Placed(done);
    ShowTaskProgress();
}

void TaskRunner::ShowTaskProgress() {
    const auto now = std::chrono::steady_clock::now();
    form_.SetupProgress->position = task_.Done();
    form_.ProgressBytes->caption = task_.Text(now);
    if (terminal_ && (!lastTerminalLine_ || now - *lastTerminalLine_ >= std::chrono::seconds(1))) {
        console_.Progress(form_.ProgressBytes->caption);
        lastTerminalLine_ = now;
    }
    CatchUp(Now::No);
}

void TaskRunner::ProgressWorkBegin(std::int64_t expected) {
    ShowPackageAgain();
    lastDone_ = 0;
    // Within the task's bar a transfer moves it on from where the payloads
    // placed have brought it.
    if (task_.Active()) {
        task_.Transfer(0);
        CatchUp(Now::No);
        return;
    }
    form_.SetupProgress->position = 0;
    form_.SetupProgress->maximum = expected;
    CatchUp(Now::No);
}

void TaskRunner::ProgressWork(std::int64_t done) {
    if (done != lastDone_) ShowPackageAgain();
    lastDone_ = done;
    if (task_.Active()) {
        task_.Transfer(done);
        ShowTaskProgress();
        return;
    }
    form_.SetupProgress->position = done;
    CatchUp(Now::No);
}

void TaskRunner::ProgressWorkEnd() {
    // A full bar stays visible for a moment after a transfer. An update
    // fetches every payload on its own, often thousands of small ones: the
    // moment is kept at most once every few seconds, so that the pauses
    // cannot add up to minutes. A run from the command line has nobody
    // waiting for the bar and does not pause at all. The task's bar stays
    // where the transfer brought it until the payload is placed.
    if (task_.Active()) {
        CatchUp(Now::No);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!form_.run_.automatic && (!lastPause_ || now - *lastPause_ >= std::chrono::seconds(3))) {
        form_.ui_.SleepMs(500);
        lastPause_ = std::chrono::steady_clock::now();
    }
    form_.SetupProgress->position = 0;
    CatchUp(Now::No);
}

void TaskRunner::ProgressPackage(const std::string& name) {
    packageName_ = name;
    waitShown_ = false;
    form_.ProgressLabel->caption = name;
}

void TaskRunner::ProgressWaiting(std::int64_t seconds) {
    // A wait shorter than a second is no news: only the window answers.
    if (seconds > 0) {
        form_.ProgressLabel->caption = Format("Очікування відповіді сервера… %d с", {seconds});
        waitShown_ = true;
    }
    CatchUp(Now::No);
}

void TaskRunner::ShowPackageAgain() {
    if (!waitShown_) return;
    waitShown_ = false;
    form_.ProgressLabel->caption = packageName_;
}

}  // namespace orv
