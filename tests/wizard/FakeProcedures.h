#pragma once
// Procedures and system questions for the wizard's tests: they record what
// the form asks of them and do what the test says.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wizard/TaskServices.h"

namespace orv::test {

// Procedures that record what the form asks of them.
struct FakeProcedures : Installer, Uninstaller, InstalledCopy, AfterExit {
    // Behaviour of the install/update run; the default reports success.
    std::function<TaskResult(TaskContext&, const TaskInput&)> install;
    // Left empty, UninstallFromRecord returns a default TaskResult, not Outcome(true), so a test
    // that needs a definite ending must set this.
    std::function<TaskResult(TaskContext&, const std::string&)> uninstall;

    std::vector<std::string> calls;  // names of the procedures called, in order
    std::string installFile;
    std::optional<SetupMode> installMode;
    std::optional<TaskInput> lastInput;
    std::string recordPath;
    std::vector<std::vector<std::string>> helperStarts;
    std::string removedAppFolder;
    std::vector<PlacedItem> appended;
    bool appendFails = false;
    // The helper that finishes a replacement cannot be started.
    bool helperStartFails = false;
    // What RecordedItems reads from any record.
    std::optional<std::vector<PlacedItem>> recordedItems;

    bool makerKey = false;
    std::optional<std::vector<std::string>> folderKeys;
    bool runFromAppDir = false;

    TaskServices Services() { return {*this, *this, *this, *this}; }

    TaskResult InstallUpdate(const TaskInput& input, TaskContext& context) override {
        calls.push_back("InstallUpdate");
        installFile = input.packageFile;
        installMode = input.mode;
        lastInput = input;
        return install ? install(context, input) : Outcome(true);
    }
    void WriteUninstallRecord(const TaskInput&, const std::vector<PlacedItem>&) override {
        calls.push_back("WriteUninstallRecord");
    }
    bool AppendToUninstallRecord(const TaskInput&, const std::vector<PlacedItem>& placed) override {
        calls.push_back("AppendToUninstallRecord");
        appended = placed;
        if (appendFails) throw std::runtime_error("disk full");
        return true;
    }
    void RollBack(const TaskInput&, TaskContext&, const std::vector<PlacedItem>&) override {
        calls.push_back("RemoveInstalledItems");
    }
    TaskResult UninstallFromRecord(const TaskInput&, TaskContext& context, const std::string& record) override {
        calls.push_back("UninstallFromRecord");
        recordPath = record;
        return uninstall ? uninstall(context, record) : TaskResult{};
    }
    std::optional<std::vector<PlacedItem>> RecordedItems(const std::string&, TaskContext&) override {
        return recordedItems;
    }
    bool IsRunFromAppDir(const std::string&, const std::string&) override { return runFromAppDir; }
    std::string SetAsideRunningFile(const std::string& path) override {
        calls.push_back("SetAsideRunningFile");
        return path + ".aside";
    }
    void RemoveAppFolder(const std::string& appDir, const std::vector<std::string>&) override {
        calls.push_back("RemoveAppFolder");
        removedAppFolder = appDir;
    }
    bool StartSelfReplacement(const std::vector<std::string>& paths) override {
        helperStarts.push_back(paths);
        return !helperStartFails;
    }
    bool CanWriteMakerKey() override { return makerKey; }
    std::optional<std::vector<std::string>> ReadProductFolderKeys() override { return folderKeys; }

    // A result that only says how the task ended.
    static TaskResult Outcome(bool succeeded) {
        TaskResult r;
        r.outcome = succeeded ? TaskOutcome::Succeeded : TaskOutcome::Failed;
        return r;
    }
};

}  // namespace orv::test
