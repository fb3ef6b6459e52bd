#include "wizard/TaskRunner.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "engine/Journal.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"
#include "wizard/FormORVSetup.h"

namespace fs = std::filesystem;

namespace orv {

namespace {
constexpr const char* kRecovering = "Відновлення стану застосунку після перерваного завдання";

}  // namespace

void TaskRunner::Run() {
    TfrmORVSetup& f = form_;
    f.PriorButton->visible = false;
    f.NextButton->visible = true;
    f.ProtocolMemo->lines.clear();
    f.ShowPage(kPageProgress);
    TaskRunning = true;
    f.NextButton->enabled = false;
    inTask_ = true;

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
TaskRunner::Recovery TaskRunner::RecoverInterruptedRun(const TaskInput& input) {
    const JournalRecovery recovery = RecoverJournal(input.folders.app);
    if (!recovery.found) return Recovery::NoneFound;
    AddProtocol(kRecovering);
    AddProtocol(recovery.failed ? kError : kOk, Append::Yes);
    if (!recovery.items.empty()) form_.services_.uninstaller.RollBack(input, *this, recovery.items);
    return RestoreValues(recovery.values) && !recovery.failed ? Recovery::Done : Recovery::Failed;
}

TaskResult TaskRunner::RunMode(TaskInput& input) {
    TfrmORVSetup& f = form_;
    TaskResult result;
    if (input.mode != SetupMode::None && RecoverInterruptedRun(input) == Recovery::Failed) {
        TakeResult(result);
        return result;
    }
    switch (input.mode) {
    case SetupMode::None:
        f.ShowFinalPage(Failed::No);
        break;
    case SetupMode::Install: {
        f.protocolTitle->caption = Format("Протокол встановлення застосунку %s:", {kProductTitle});
        std::string file = Format("%s%s.inst", {IncludeTrailingDelimiter(fs::path(f.exePath_).parent_path().string()), "orvana"});
        if (!FileExists(file)) file.clear();
        input.packageFile = file;
        // The procedure writes the record of a successful installation and
        // takes back a failed one itself, through its journal.
        result = f.services_.installer.InstallUpdate(input, *this);
        TakeResult(result);
        break;
    }
    case SetupMode::UpdateFromFile:
    case SetupMode::UpdateFromInternet:
        f.protocolTitle->caption = Format("Протокол оновлення застосунку %s:", {kProductTitle});
        result = f.services_.installer.InstallUpdate(input, *this);
        TakeResult(result);
        break;
    case SetupMode::Uninstall: {
        f.protocolTitle->caption = Format("Протокол вилучення застосунку %s:", {kProductTitle});
        const fs::path exe(f.exePath_);
        std::string record = UninstallRecordPath(input);
        if (f.state.appDir.empty() || !FileExists(record)) record = fs::path(exe).replace_extension(".uninst").string();
        const bool found = FileExists(record);
        // The record lies in the folder of the installation it describes;
        // that folder, not the one proposed, is what the wizard's closing
        // takes away after the uninstall.
        if (found) f.state.appDir = fs::path(record).parent_path().string();
        uninstallRan_ = true;
        result = f.services_.uninstaller.UninstallFromRecord(input, *this, record);
        TakeResult(result);
        // Without a record the task could not start: its verdict is shown
        // at once, as for any task that cannot start.
        if (!found) f.ShowFinalPage(Failed::Yes);
        break;
    }
    }
    return result;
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
    if (form_.Warning("Ви дійсно маєте на меті припинити виконання завдання ?", MsgIcon::Question,
                      MsgButtons::YesNo) == MsgResult::Yes) {
        form_.OfferExit();
        TaskRunning = false;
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
    Control& memo = *form_.ProtocolMemo;
    auto& lines = memo.lines;
    if (append == Append::Yes && !lines.empty()) {
        lines.back() += " " + text;
        Echo(text, Append::Yes);
    } else if (lines.empty() || lines.back() != text) {
        lines.push_back(text);
        Echo(text, Append::No);
    }

    // Scroll only when the last line has left the visible area.
    Ui& ui = form_.ui_;
    const MemoMetrics m = ui.Metrics(memo);
    if (m.lines - 1 >= m.firstVisible + m.visibleLines) ui.ScrollMemo(memo, m.lines - 1);
    ui.ProcessMessages();
}

void TaskRunner::Echo(const std::string& text, Append append) {
    if (!form_.run_.automatic) return;
    if (append == Append::Yes && echoOpen_) {
        std::fputs((" " + text).c_str(), stdout);
    } else {
        if (echoOpen_) std::fputc('\n', stdout);
        std::fputs(text.c_str(), stdout);
    }
    echoOpen_ = true;
    std::fflush(stdout);
}

void TaskRunner::EndEcho() {
    if (!echoOpen_) return;
    std::fputc('\n', stdout);
    std::fflush(stdout);
    echoOpen_ = false;
}

int TaskRunner::ProtocolLineCount() const { return static_cast<int>(form_.ProtocolMemo->lines.size()); }

void TaskRunner::WaitWhilePaused() {
    while (TaskPaused) form_.ui_.ProcessMessages();
}

bool TaskRunner::CheckFolderWritable(const std::string& folder) {
    for (const std::string& known : WritableFolders)
        if (SameText(known, folder)) return true;
    if (!CanWriteFolder(folder)) return false;
    WritableFolders.push_back(folder);
    return true;
}

void TaskRunner::ShowError(const std::string& caption, const std::string& text) {
    form_.ui_.MessageBox({caption, text, MsgIcon::Error, MsgButtons::Ok});
}

void TaskRunner::ShowTransferProgress(bool visible) {
    form_.SetupProgress->visible = form_.ProgressLabel->visible = visible;
}

void TaskRunner::ProgressWorkBegin(std::int64_t expected) {
    form_.SetupProgress->position = 0;
    form_.SetupProgress->maximum = expected;
    form_.ui_.ProcessMessages();
}

void TaskRunner::ProgressWork(std::int64_t done) {
    form_.SetupProgress->position = done;
    form_.ui_.ProcessMessages();
}

void TaskRunner::ProgressWorkEnd() {
    // A full bar stays visible for a moment after a transfer. An update
    // fetches every payload on its own, often thousands of small ones: the
    // moment is kept at most once every few seconds, so that the pauses
    // cannot add up to minutes.
    const auto now = std::chrono::steady_clock::now();
    if (!lastPause_ || now - *lastPause_ >= std::chrono::seconds(3)) {
        form_.ui_.SleepMs(500);
        lastPause_ = std::chrono::steady_clock::now();
    }
    form_.SetupProgress->position = 0;
    form_.ui_.ProcessMessages();
}

void TaskRunner::ProgressPackage(const std::string& name) { form_.ProgressLabel->caption = name; }

}  // namespace orv
