#pragma once
// The procedures behind the wizard's tasks, and what the wizard asks of the
// system before a task and after it has ended. Each is an interface because
// the wizard's tests walk the pages against fakes; main wires the real ones.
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
    // Takes back what a failed installation had placed.
    virtual void RollBack(const TaskInput& input, TaskContext& context, const std::vector<PlacedItem>& placed) = 0;
};

// The folders and rights of an installed copy, read before the pages.
class InstalledCopy {
public:
    virtual ~InstalledCopy() = default;
    // The maker's key under the local machine can be written: the wizard
    // proposes an installation for all users.
    virtual bool CanWriteMakerKey() = 0;
    // NAME=VALUE lines of the product's folder keys, or none.
    virtual std::optional<std::vector<std::string>> ReadProductFolderKeys() = 0;
};

// What remains to be done once the wizard has ended.
class AfterExit {
public:
    virtual ~AfterExit() = default;
    // The wizard runs from inside appDir.
    virtual bool IsRunFromAppDir(const std::string& appDir, const std::string& wizardPath) = 0;
    // Moves the running wizard's file out of its folder; the path it now
    // has (the old one when it could not be moved).
    virtual std::string SetAsideRunningFile(const std::string& path) = 0;
    // Removes appDir and the maker's folder when they are empty.
    virtual void RemoveAppFolder(const std::string& appDir) = 0;
    // Starts the helper that, once the wizard has ended, copies paths[0]
    // over paths[1] (two paths) or deletes paths[0] (one path).
    virtual bool StartSelfReplacement(const std::vector<std::string>& paths) = 0;
};

struct TaskServices {
    Installer& installer;
    Uninstaller& uninstaller;
    InstalledCopy& installed;
    AfterExit& afterExit;
};

}  // namespace orv
