#pragma once
// The install and update run, shared by the files that hold its parts: the
// run and its steps (InstallUpdate.cpp), the rules of each package kind
// (PackageRules.cpp) and what the run keeps in its journal so that it can
// be undone (InstallUpdateJournal.cpp). Only those files include it.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/InstallUpdate.h"
#include "engine/Journal.h"
#include "packages/PackageSums.h"
#include "packages/VersionKey.h"
#include "task/PackageKind.h"
#include "util/StringUtils.h"

namespace orv {

// The texts of a run's end, by whether it installs or updates.
struct Verdicts {
    const char* noData;
    const char* done;
    const char* stopped;
    const char* doneWithErrors;
};

// Sorted lower-case names, looked up by bisection, so "Docs.DAT" finds "docs.dat".
class NameList {
public:
    NameList() = default;
    explicit NameList(std::vector<std::string> names) : names_(std::move(names)) {
        for (std::string& n : names_) n = LowerCase(n);
        std::sort(names_.begin(), names_.end());
    }
    bool Contains(const std::string& name) const {
        return std::binary_search(names_.begin(), names_.end(), LowerCase(name));
    }

private:
    std::vector<std::string> names_;
};

// Where a package's file lands: the folder and the name's own folder part.
std::string TargetPath(const std::string& folder, const std::string& name);
// The file name of a package's name, without its folder part.
std::string FileNamePart(const std::string& name);
// Copies from over to, as a new file: the journal may hold the old one
// under another name, which writing into it would change as well.
bool CopyReplacing(const std::string& from, const std::string& to);

// The context as a run's steps and the procedures it calls see it: it
// passes everything on to the one it was given, and counts by the
// protocol's one rule the lines written through it. The run thus knows by
// itself whether it has reported anything since it began, whatever the
// view keeps of its protocol.
class CountingContext final : public TaskContext {
public:
    explicit CountingContext(TaskContext& inner) : inner_(inner) {}

    // The lines added so far: a text appended to a line, or a line equal to
    // the one before it, adds none.
    int Added() const { return added_; }

    void AddProtocol(const std::string& text, Append append = Append::No) override {
        if (AddProtocolLine(last_, text, append) == ProtocolChange::Added) {
            ++added_;
            last_.erase(last_.begin(), last_.end() - 1);  // only the last line decides what comes next
        }
        inner_.AddProtocol(text, append);
    }
    void WaitWhilePaused() override { inner_.WaitWhilePaused(); }
    bool Paused() const override { return inner_.Paused(); }
    bool Running() const override { return inner_.Running(); }
    std::shared_ptr<CancelSignal> Cancelling() const override { return inner_.Cancelling(); }
    void ShowError(const std::string& caption, const std::string& text) override { inner_.ShowError(caption, text); }
    void ShowTransferProgress(bool visible) override { inner_.ShowTransferProgress(visible); }
    void ProgressTaskBegin(std::int64_t total) override { inner_.ProgressTaskBegin(total); }
    void ProgressTask(std::int64_t done) override { inner_.ProgressTask(done); }
    void ProgressWorkBegin(std::int64_t expected) override { inner_.ProgressWorkBegin(expected); }
    void ProgressWork(std::int64_t done) override { inner_.ProgressWork(done); }
    void ProgressWorkEnd() override { inner_.ProgressWorkEnd(); }
    void ProgressPackage(const std::string& name) override { inner_.ProgressPackage(name); }
    void ProgressWaiting(std::int64_t seconds) override { inner_.ProgressWaiting(seconds); }

private:
    TaskContext& inner_;
    std::vector<std::string> last_;
    int added_ = 0;
};

class InstallUpdateRun {
public:
    InstallUpdateRun(const TaskInput& input, TaskContext& context, const InstallCalls& calls);

    TaskResult Run();
    // See PlannedFileBytes; nothing is written and nothing is reported.
    std::optional<std::uint64_t> PlannedBytes();

private:
    const std::string& App() const { return input_.folders.app; }
    const std::string& Data() const { return input_.folders.data; }
    bool SavesUpdateSet() const { return input_.saveUpdatePackage && input_.mode == SetupMode::UpdateFromInternet; }

    // The run and its steps.
    void NoteInstalledTables();
    bool PlaceSet();
    bool FromFile() const;
    void Obtain();
    Result<void> Receive();
    [[noreturn]] void FailOn(const Failure& failure, const TORVPackage& package) const;
    void Trust();
    void RefuseStale(const PackageSums& list) const;
    std::string MainProgramPath() const;
    VersionKey ApplicationVersion() const;
    void RunDeliveredPatch(const std::string& patch);
    void RefuseUnplaceableNames() const;
    void BeginPlacementProgress();
    void ReportPlaced(std::size_t index);
    void Loop();
    std::filesystem::path CheckedTableFile(const std::string& table) const;
    bool Finish();
    void ShareVariableData();
    void WriteProgramEntry();
    bool InstalledHere();
    void RefuseOverExisting();
    void CleanUp(bool done);
    bool FolderWritable(const std::string& folder);

    // The rules of each package kind.
    std::optional<std::string> TargetFolder(PackageKind kind) const;
    void AdoptInstalledNames();
    void InstallPackage(TORVPackage& package);
    void UpdatePackage(TORVPackage& package);
    // How the run will ask for the payload of package, said before it
    // comes to it, so that a set from the server can fetch it ahead.
    PayloadUse PlannedUse(const TORVPackage& package);
    // Whether an update places these packages.
    bool WizardIsNew(const TORVPackage& package) const;
    bool MainIsNewer(const TORVPackage& package) const;
    bool TableIsNew(const TORVPackage& package) const;
    bool LibraryIsDue(const TORVPackage& package, bool mainPlaced) const;
    void UpdateWizard(TORVPackage& package);
    void UpdateStructure(TORVPackage& package);
    void Redeliver(const std::string& baseName);
    std::string Place(TORVPackage& package, const std::string& folder);
    // What the walk over the set keeps from one file to the next; none
    // outside it.
    PlacingRun* Placing() { return placing_ ? &*placing_ : nullptr; }
    void NotePlaced(const std::string& folder, const TORVPackage& package);
    void Mark(TORVPackage& package);
    void AddTableFile(const std::string& path);

    // What the journal keeps, and undoing the run by it.
    void NoteNewFiles();
    void PrepareBackupFolder();
    std::string BackUpTable(const std::string& table, const std::string& name);
    void KeepExistingTables();
    void KeepProductValues();
    void KeepValuesOf(const std::string& key);
    void SaveRecord();
    void Undo();

    const TaskInput& input_;
    CountingContext context_;
    const InstallCalls& calls_;
    const bool install_;
    const Verdicts verdicts_;
    std::string backup_;

    TORVPackages set_;
    std::optional<RunJournal> journal_;
    // Let go of before anything is undone: on Windows a folder held open
    // cannot be removed.
    std::optional<PlacingRun> placing_;
    TaskResult result_;
    std::vector<std::string> tableFiles_;
    // The tables that failed their check in an earlier run.
    std::vector<std::string> uncheckedBefore_;
    NameList existingTables_;
    NameList existingBlobs_;
    std::string structurePath_;
    std::string oldBuild_;
    std::string newBuild_;
    bool mainPlaced_ = false;
    bool mainPlanned_ = false;  // the update will place the main program
    bool patchDelivered_ = false;
    bool restart_ = false;
    bool valuesKept_ = false;
    bool backupPrepared_ = false;
    int baseline_ = 0;
    // The folders that passed their write test in this run.
    std::vector<std::string> writableFolders_;
    // The folder and name of each file an update has noted as placed.
    std::set<std::pair<std::string, std::string>> noted_;
    // The payloads the progress bar counts, by index in the set, and their
    // stored bytes: all of them, and those placed so far.
    std::vector<bool> needed_;
    std::int64_t setBytes_ = 0;
    std::int64_t doneBytes_ = 0;
    std::int64_t shownBytes_ = 0;
};

}  // namespace orv
