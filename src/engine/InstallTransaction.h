#pragma once
// One task of the wizard from its start to its result, as the engine
// decides it: the installation is locked against every other wizard for
// the whole task; a run that was cut short is undone before anything else;
// an installation reads the package set that lies beside the wizard; an
// uninstall reads the record beside the wizard, else the one of the
// installation that was chosen. The procedures come through the task layer's
// interfaces, so the wizard's tests meet the same decisions with fakes;
// the wizard's runner only turns what comes back into pages.
#include <memory>
#include <string>
#include <vector>

#include "task/Procedures.h"
#include "task/Task.h"

namespace orv {

// The package set of an installation, in the wizard's own folder.
inline constexpr const char* kInstallSetName = "orvana.inst";
// The file whose lock keeps a second wizard away from an installation for
// one user: inside its application folder. An installation for all users
// has one lock for the computer, in the machine's state folder.
inline constexpr const char* kInstallationLockName = ".orvsetup.lock";
inline constexpr const char* kMachineLockName = "orvsetup.lock";

// What stands against installing into the chosen folders: the line that
// refuses the installation when nobody can be asked, and the question the
// window asks instead.
struct InstallConcern {
    std::string refusal;
    std::string question;
};

class InstallationLock;

// Where the package set of an installation lies for the wizard at
// wizardPath, whether or not it is there.
std::string PackageSetBesideWizard(const std::string& wizardPath);

class InstallTransaction {
public:
    InstallTransaction(Installer& installer, Uninstaller& uninstaller);
    ~InstallTransaction();
    InstallTransaction(InstallTransaction&&) noexcept;
    InstallTransaction& operator=(InstallTransaction&&) = delete;

    // Takes the lock of the installation input names and holds it for as
    // long as the transaction lives, so that no other wizard, whatever its
    // session or environment, works on the same installation meanwhile.
    // An installation into a folder that does not exist yet makes the
    // folder for the lock, as the lock of all users makes the machine's
    // state folder; the folders it made go again when the lock is let go
    // and they are empty, also those a wizard that died with the lock had
    // made. Held: the installation is this wizard's, or there is
    // nothing to guard (a task other than an installation, whose folder is
    // missing). Busy: another wizard holds the lock. A lock that cannot be
    // made (no folder, no rights) leaves the task to meet its own errors.
    enum class Lock { Held, Busy };
    Lock LockInstallation(const TaskInput& input);
    // The protocol line of a task refused because another wizard holds
    // the installation's lock.
    static std::string BusyLine(const TaskInput& input);

    // A run that was cut short (the wizard killed, the computer switched
    // off) left its journal in the application folder: the installation is
    // put back as it was, with one protocol line, before anything else
    // happens. The installation's lock is taken first: a journal whose
    // wizard still holds it belongs to a run that goes on, and is left
    // alone (Skipped, with a protocol line).
    enum class Recovery { NoneFound, Done, Failed, Skipped };
    Recovery RecoverInterruptedRun(const TaskInput& input, TaskContext& context);

    // What speaks against an installation into input's folders, in the
    // order it is asked: the registry names an installation in another
    // folder (one copy is all the registry, the menus and an uninstall can
    // tell apart), and the folders hold files that no earlier installation
    // of Orvana placed (its record names what it placed), which the
    // installation could overwrite and an uninstall would later remove.
    std::vector<InstallConcern> InstallConcerns(const TaskInput& input, TaskContext& context);

    // Installs from the set input names, else from the set beside the
    // wizard (over the Internet when there is none), or updates as input
    // says. The procedure writes the record
    // of a successful run and takes back a failed one through its journal.
    TaskResult InstallUpdate(TaskInput input, TaskContext& context);

    // The record an uninstall reads: the one beside the wizard, which lies
    // in the installation it belongs to, else the one of the wizard's name
    // in the chosen application folder. It may be missing; the uninstall
    // then says so and removes nothing.
    static std::string UninstallRecord(const TaskInput& input);
    TaskResult Uninstall(const TaskInput& input, TaskContext& context, const std::string& record);

private:
    Installer& installer_;
    Uninstaller& uninstaller_;
    std::unique_ptr<InstallationLock> lock_;
};

}  // namespace orv
