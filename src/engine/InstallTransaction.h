#pragma once
// One task of the wizard from its start to its result, as the engine
// decides it: a run that was cut short is undone before anything else; an
// installation reads the package set that lies beside the wizard; an
// uninstall reads the record of the installation that was chosen, else the
// one beside the wizard. The procedures come through the task layer's
// interfaces, so the wizard's tests meet the same decisions with fakes;
// the wizard's runner only turns what comes back into pages.
#include <string>

#include "task/Procedures.h"
#include "task/Task.h"

namespace orv {

// The package set of an installation, in the wizard's own folder.
inline constexpr const char* kInstallSetName = "orvana.inst";

// Where the package set of an installation lies for the wizard at
// wizardPath, whether or not it is there.
std::string PackageSetBesideWizard(const std::string& wizardPath);

class InstallTransaction {
public:
    InstallTransaction(Installer& installer, Uninstaller& uninstaller)
        : installer_(installer), uninstaller_(uninstaller) {}

    // A run that was cut short (the wizard killed, the computer switched
    // off) left its journal in the application folder: the installation is
    // put back as it was, with one protocol line, before anything else
    // happens.
    enum class Recovery { NoneFound, Done, Failed };
    Recovery RecoverInterruptedRun(const TaskInput& input, TaskContext& context);

    // Installs from the set beside the wizard (over the Internet when there
    // is none), or updates as input says. The procedure writes the record
    // of a successful run and takes back a failed one through its journal.
    TaskResult InstallUpdate(TaskInput input, TaskContext& context);

    // The record an uninstall reads: the one of the wizard's name in the
    // chosen application folder, else the one beside the wizard. It may be
    // missing; the uninstall then says so and removes nothing.
    static std::string UninstallRecord(const TaskInput& input);
    TaskResult Uninstall(const TaskInput& input, TaskContext& context, const std::string& record);

private:
    Installer& installer_;
    Uninstaller& uninstaller_;
};

}  // namespace orv
