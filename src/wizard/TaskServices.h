#pragma once
// The procedures behind the wizard's tasks, and what the wizard asks of the
// system before a task and after it has ended. Each is an interface because
// the wizard's tests walk the pages against fakes; main wires the real ones.
#include <optional>
#include <string>
#include <vector>

#include "task/Procedures.h"

namespace orv {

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
    // Removes appDir and the maker's folder when they are empty, then those
    // of madeParents (folders the installation made above appDir) that are.
    virtual void RemoveAppFolder(const std::string& appDir, const std::vector<std::string>& madeParents) = 0;
    // Starts the helper that, once the wizard has ended, copies paths[0]
    // over paths[1] and starts it with "/update" and the switches after the
    // two paths, or deletes paths[0] (one path).
    virtual bool StartSelfReplacement(const std::vector<std::string>& paths) = 0;
};

struct TaskServices {
    Installer& installer;
    Uninstaller& uninstaller;
    InstalledCopy& installed;
    AfterExit& afterExit;
};

}  // namespace orv
