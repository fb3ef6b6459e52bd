#pragma once
// The install and update procedure: reads a package set, places each
// package by the rules of its kind, has the tables tested and a delivered
// patch library run, and ends the protocol with its verdict line.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packages/PackageSet.h"
#include "task/Task.h"
#include "util/Result.h"

namespace orv {

// Said once, after the title, by a build that trusts no key: its sets are
// used without any check of where they came from. It says so in the
// user's terms, with what the user can do about it, not how the build was
// made.
inline constexpr const char* kUncheckedSetsWarning =
    "Увага: цей майстер не перевіряє, що пакети даних надійшли саме від Kelmar; "
    "використовуйте лише пакети з надійного джерела";

// The steps that other parts of the system provide. An empty hook skips its
// step; errors they throw end the run through the procedure's handler.
struct InstallCalls {
    // Applies a content packet (registry values, program group, shortcuts)
    // of an installation and appends what it placed to placed; each item is
    // told to beforePlacing before it is written.
    std::function<void(const std::string& packet, const TaskInput& input, TaskContext& context,
                       std::vector<PlacedItem>& placed, const BeforePlacing& beforePlacing)>
        processContentPacket;
    // Tests and repairs the listed tables against the structure description
    // and gives back those that failed (the description could not be read,
    // or the table failed its check), each left as it was. The run then
    // ends done with errors and remembers them for the next run.
    std::function<std::vector<std::string>(const std::vector<std::string>& tableFiles,
                                           const std::string& descriptionPath, const TaskInput& input,
                                           TaskContext& context)>
        testDatabaseTables;
    // Runs the patch library found in libraryFolder once.
    std::function<Result<void>(const std::string& libraryFolder, const std::string& dataDir, int oldBuild,
                               int newBuild)>
        runPatchLibrary;
    // Receives the package set over the Internet into set (URL, proxy, keep
    // alive and the progress hooks are filled in) and says whether it came.
    // When empty, the set's own LoadFromInternet does it.
    std::function<Result<void>(TORVPackages& set)> loadFromInternet;
    // Writes the uninstall record of an installation, or adds an update's
    // placed items to the record, in input.folders.app. Throws on failure.
    std::function<void(const TaskInput& input, const std::vector<PlacedItem>& placed)> writeUninstallRecord;
    // Removes registry values, shortcuts and menu folders that a run placed
    // and then had to take back.
    std::function<void(const TaskInput& input, TaskContext& context, const std::vector<PlacedItem>& items)>
        removePlacedItems;
    // Whether a successful run enters the installation in the system's list
    // of installed programs, where the system keeps one (the wizard's runs
    // do; a run that tests other things leaves the system's list alone).
    bool listInstalledProgram = false;
    // The minisign public key (its base64 line) that package sets must be
    // signed with. Empty: sets are used unchecked, with a warning line.
    std::string publicKey;
};

// Installs (mode Install) or updates (the two update modes) from
// input.packageFile, or over the Internet when it is empty or the mode says
// so. The outcome is Succeeded when the run ended normally, Cancelled after
// the user's Cancel or when a newer wizard must take this one's place
// (makeWay), Failed after an error. With a public key, a set whose
// signature, directory or any payload does not match is refused (Failed)
// before the file concerned is put in place. Every run keeps a journal in
// the application folder: a failed or stopped run puts back every file it
// had replaced and removes every file and item it had added, and a run cut
// short is undone by the next wizard (RecoverJournal). A successful run
// writes (installation) or extends (update) the uninstall record before its
// journal closes.
TaskResult InstallUpdate(const TaskInput& input, TaskContext& context, const InstallCalls& calls);

// The bytes the files of a run with this input would come to once placed:
// the sum of FileSize of each package that the run plans to place from the
// set in input.packageFile, decided as the run decides it, against the
// folders as they are now. Content packets become no file and do not
// count. None when the file cannot be read as a package set.
std::optional<std::uint64_t> PlannedFileBytes(const TaskInput& input);

}  // namespace orv
