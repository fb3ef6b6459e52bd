#pragma once
// The procedures the wizard form runs or consults. Each one is a seam: the
// defaults do nothing (or report "no"), and the real procedures replace them
// as they are built. Tests pass fakes here.
#include <optional>
#include <string>
#include <vector>

#include "engine/TaskHost.h"

namespace orv {

enum class InstallFlag { Update, Install };

class Procedures {
public:
    virtual ~Procedures() = default;

    // Installs or updates from the package-set file (an empty name means the
    // set is fetched over the Internet). True when the run ended normally.
    virtual bool InstallUpdate(TaskHost& host, const std::string& packageFile, InstallFlag flag) {
        (void)host; (void)packageFile; (void)flag;
        return false;
    }
    virtual void WriteUninstallRecord(TaskHost& host) { (void)host; }
    // Rolls a failed installation back from the host's uninstall items.
    virtual void RemoveInstalledItems(TaskHost& host) { (void)host; }
    virtual void UninstallFromRecord(TaskHost& host, const std::string& recordPath) {
        (void)host; (void)recordPath;
    }

    // The wizard runs from inside appDir.
    virtual bool IsRunFromAppDir(const std::string& appDir) { (void)appDir; return false; }
    // Removes appDir and the maker's folder when they are empty.
    virtual void RemoveAppFolder(const std::string& appDir) { (void)appDir; }
    // Starts the helper that, once the wizard has ended, moves paths[0] over
    // paths[1] (two paths) or deletes paths[0] (one path).
    virtual bool StartSelfReplacement(const std::vector<std::string>& paths) { (void)paths; return false; }

    // The maker's key under the local machine can be opened with full access.
    virtual bool CanWriteMakerKey() { return false; }
    // NAME=VALUE lines of the product's folder keys, or none.
    virtual std::optional<std::vector<std::string>> ReadProductFolderKeys() { return std::nullopt; }
};

}  // namespace orv
