#include "main/Services.h"

namespace orv {

// The procedures are connected here as they are built; until then a task
// reports that it did not succeed rather than pretending it did.

TaskResult RealServices::InstallUpdate(const TaskInput&, TaskContext&) { return {}; }

void RealServices::WriteUninstallRecord(const TaskInput&, const std::vector<TSetupProtocol>&) {}

TaskResult RealServices::UninstallFromRecord(const TaskInput&, TaskContext&, const std::string&) { return {}; }

void RealServices::RollBack(const TaskInput&, TaskContext&, const std::vector<TSetupProtocol>&) {}

bool RealServices::CanWriteMakerKey() { return false; }

std::optional<std::vector<std::string>> RealServices::ReadProductFolderKeys() { return std::nullopt; }

bool RealServices::IsRunFromAppDir(const std::string&, const std::string&) { return false; }

void RealServices::RemoveAppFolder(const std::string&) {}

bool RealServices::StartSelfReplacement(const std::vector<std::string>&) { return false; }

}  // namespace orv
