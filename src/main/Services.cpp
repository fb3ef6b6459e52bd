#include "main/Services.h"

#include "engine/InstallUpdate.h"
#include "uninstall/UninstallRecord.h"
#include "util/ProductKeys.h"

namespace orv {

// The procedures are connected here as they are built; until then a task
// reports that it did not succeed rather than pretending it did.

TaskResult RealServices::InstallUpdate(const TaskInput& input, TaskContext& context) {
    InstallCalls calls;
    return orv::InstallUpdate(input, context, calls);
}

void RealServices::WriteUninstallRecord(const TaskInput& input, const std::vector<TSetupProtocol>& placed) {
    orv::WriteUninstallRecord(placed, input.folders.app, UninstallRecordName(input.wizardPath), input.wizardVersion);
}

TaskResult RealServices::UninstallFromRecord(const TaskInput&, TaskContext&, const std::string&) { return {}; }

void RealServices::RollBack(const TaskInput&, TaskContext&, const std::vector<TSetupProtocol>&) {}

bool RealServices::CanWriteMakerKey() { return orv::CanWriteMakerKey(kProductOrvana); }

std::optional<std::vector<std::string>> RealServices::ReadProductFolderKeys() {
    return orv::ReadProductFolderKeys(kProductOrvana);
}

bool RealServices::IsRunFromAppDir(const std::string&, const std::string&) { return false; }

void RealServices::RemoveAppFolder(const std::string&) {}

bool RealServices::StartSelfReplacement(const std::vector<std::string>&) { return false; }

}  // namespace orv
