#include "engine/InstallTransaction.h"

#include <filesystem>

#include "engine/Journal.h"
#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"

namespace fs = std::filesystem;

namespace orv {

namespace {
constexpr const char* kRecovering = "Відновлення стану застосунку після перерваного завдання";
}  // namespace

std::string PackageSetBesideWizard(const std::string& wizardPath) {
    return platform::PathText(platform::Utf8Path(wizardPath).parent_path() / kInstallSetName);
}

InstallTransaction::Recovery InstallTransaction::RecoverInterruptedRun(const TaskInput& input, TaskContext& context) {
    const JournalRecovery recovery = RecoverJournal(input.folders.app);
    // A journal that cannot be trusted is left as it is, and no task runs
    // over what it may still have to put back.
    for (const std::string& refusal : recovery.refusals) context.AddProtocol(refusal);
    if (!recovery.found) return recovery.refusals.empty() ? Recovery::NoneFound : Recovery::Failed;
    context.AddProtocol(kRecovering);
    context.AddProtocol(recovery.failed ? kError : kOk, Append::Yes);
    if (!recovery.items.empty()) uninstaller_.RollBack(input, context, recovery.items);
    return RestoreValues(recovery.values) && !recovery.failed && recovery.refusals.empty() ? Recovery::Done
                                                                                           : Recovery::Failed;
}

TaskResult InstallTransaction::InstallUpdate(TaskInput input, TaskContext& context) {
    if (input.mode == SetupMode::Install) {
        input.packageFile = PackageSetBesideWizard(input.wizardPath);
        if (!FileExists(input.packageFile)) input.packageFile.clear();
    }
    return installer_.InstallUpdate(input, context);
}

std::string InstallTransaction::UninstallRecord(const TaskInput& input) {
    const std::string record = UninstallRecordPath(input);
    if (!input.folders.app.empty() && FileExists(record)) return record;
    // The record beside the wizard has the same name.
    return platform::PathText(platform::Utf8Path(input.wizardPath).parent_path() /
                              platform::Utf8Path(record).filename());
}

TaskResult InstallTransaction::Uninstall(const TaskInput& input, TaskContext& context, const std::string& record) {
    return uninstaller_.UninstallFromRecord(input, context, record);
}

}  // namespace orv
