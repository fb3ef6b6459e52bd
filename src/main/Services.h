#pragma once
// The real procedures behind the wizard's tasks, wired together in one
// place. Tests of the wizard use fakes of the same interfaces instead.
#include <optional>
#include <string>
#include <vector>

#include "wizard/TaskServices.h"

namespace orv {

class RealServices final : public Installer, public Uninstaller, public InstalledCopy, public AfterExit {
public:
    TaskServices Services() { return {*this, *this, *this, *this}; }

    TaskResult InstallUpdate(const TaskInput& input, TaskContext& context) override;

    void WriteUninstallRecord(const TaskInput& input, const std::vector<PlacedItem>& placed) override;
    bool AppendToUninstallRecord(const TaskInput& input, const std::vector<PlacedItem>& placed) override;
    TaskResult UninstallFromRecord(const TaskInput& input, TaskContext& context,
                                   const std::string& recordPath) override;
    std::optional<std::vector<PlacedItem>> RecordedItems(const std::string& recordPath,
                                                         TaskContext& context) override;
    void RollBack(const TaskInput& input, TaskContext& context, const std::vector<PlacedItem>& placed) override;

    bool CanWriteMakerKey() override;
    std::optional<std::vector<std::string>> ReadProductFolderKeys() override;

    bool IsRunFromAppDir(const std::string& appDir, const std::string& wizardPath) override;
    std::string SetAsideRunningFile(const std::string& path) override;
    void RemoveAppFolder(const std::string& appDir, const std::vector<std::string>& madeParents) override;
    bool StartSelfReplacement(const std::vector<std::string>& paths) override;
};

}  // namespace orv
