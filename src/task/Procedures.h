#pragma once
// The procedures of the tasks as the layers above them call them: the
// engine's install transaction runs a task through these, the wizard's
// tests put fakes in their place, and main wires the real ones.
#include <optional>
#include <string>
#include <vector>

#include "task/Task.h"

namespace orv {

class Installer {
public:
    virtual ~Installer() = default;
    // Installs (input.mode Install) or updates from input.packageFile, or
    // from the download server when that is empty.
    virtual TaskResult InstallUpdate(const TaskInput& input, TaskContext& context) = 0;
};

class Uninstaller {
public:
    virtual ~Uninstaller() = default;
    // Writes the record of a successful installation into input.folders.app.
    virtual void WriteUninstallRecord(const TaskInput& input, const std::vector<PlacedItem>& placed) = 0;
    // Adds what an update placed to the record in input.folders.app; false
    // when there is no record there. Failures are thrown.
    virtual bool AppendToUninstallRecord(const TaskInput& input, const std::vector<PlacedItem>& placed) = 0;
    virtual TaskResult UninstallFromRecord(const TaskInput& input, TaskContext& context,
                                           const std::string& recordPath) = 0;
    // The items of the record at recordPath, read whole; none when it
    // cannot be read. Nothing is removed.
    virtual std::optional<std::vector<PlacedItem>> RecordedItems(const std::string& recordPath,
                                                                 TaskContext& context) = 0;
    // Takes back what a failed installation had placed.
    virtual void RollBack(const TaskInput& input, TaskContext& context, const std::vector<PlacedItem>& placed) = 0;
};

}  // namespace orv
