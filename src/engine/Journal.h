#pragma once
// The journal of one installation or update, kept inside the installation
// so that a run cut short (a crash, a kill, a power failure) can be undone
// by the next wizard, whatever task it is started for.
//
// Before a run writes a file it notes that in the journal: a file that
// exists is first kept (a hard link, or a copy across file systems) in the
// journal's folder; a file that does not exist yet is noted as added; so is
// every folder the run creates. Registry values, shortcuts and menu folders
// are noted as they are placed. Undoing walks the journal backwards: added
// files and folders go, kept files return under their names, and the placed
// items are handed back for removal. Once the run has succeeded the journal
// is marked done before its folder is removed, so that a crash while
// removing it can never be taken for a run to undo.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Instance.h"
#include "task/Task.h"
#include "util/WizardNames.h"

namespace orv {

// A registry value as it was before a run wrote over it.
struct KeptValue {
    std::uint32_t root = 0;
    std::string key;
    std::string name;
    std::uint32_t type = 1;
    std::string data;

    bool operator==(const KeptValue&) const = default;
};

// Writes kept values back; false when one of them could not be written.
bool RestoreValues(const std::vector<KeptValue>& values);

// Why folder cannot be made or written, as the protocol says it: a file
// where the folder or one of its parents should be is named as such, so
// that the user is not sent after rights he has; anything else is a lack
// of rights.
std::string FolderRefusal(const std::string& folder);

// The journal's folder inside the application folder.
inline constexpr const char* kJournalFolder = kJournalFolderName;

class RunJournal {
public:
    // Starts a journal in appDir, creating appDir (and its missing parents,
    // which the journal then notes) first. The other folders of the
    // installation (its database and backup folders) are named too: a
    // journal reaches no file outside them. Before anything is made, the
    // journal's place is noted in the state folder of the machine (or of
    // the user), so that the next wizard finds it whatever folder it
    // proposes. A journal left there by an earlier run must have been
    // recovered before. Throws when it cannot be started: a run that cannot
    // be undone does not begin.
    explicit RunJournal(const std::string& appDir, const std::vector<std::string>& otherFolders = {});
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Notes at once, with one flush to the disk, the files the run is about
    // to make: each that does not exist yet is noted as added, with its
    // missing folders. A later BeforeWrite of one of them costs nothing.
    // Without this, each new file would need a flush of its own before it
    // is made, or a power failure could leave it where no undo finds it.
    void NoteAhead(const std::vector<std::string>& paths);
    // Called before the file at path is written or replaced. Throws when the
    // old file cannot be kept. The old file is kept as a hard link where it
    // can be, so the writer must replace the file (write a new one and
    // rename it over, or remove it first), never write into it.
    void BeforeWrite(const std::string& path);
    // Keeps a real copy of a file that is changed in place (a table the
    // checker repairs), together with the companion files its database
    // engine may leave beside it. Throws when the copy cannot be made.
    void BeforeChangeInPlace(const std::string& path);
    // Notes the missing folders up to folder before the caller makes them.
    void BeforeMakeFolder(const std::string& folder);
    // Notes a registry value, shortcut or menu folder before it is placed.
    void NoteItem(const PlacedItem& item);
    // Keeps a registry value that the run may write over, so that undoing
    // the run writes it back after its placed values are removed.
    void KeepValue(const KeptValue& value);

    // The run's changes stay; the journal goes, once everything the run
    // wrote is on the disk. Throws when it cannot be made durable: the run
    // is then undone.
    void Commit();
    // Puts everything back as it was before the run. Returns the placed
    // items that the caller must remove (they are not files), last placed
    // first; failed tells whether a file could not be put back, in which
    // case the journal and its copies stay for the next wizard.
    struct Undone {
        std::vector<PlacedItem> items;
        std::vector<KeptValue> values;  // to write back once the items are gone
        bool failed = false;
    };
    Undone Undo();

    bool Open() const { return open_; }
    // The folders that the start of the journal made for the application
    // folder: its missing parents, outermost first, then the application
    // folder itself; empty when it existed.
    const std::vector<std::filesystem::path>& MadeFolders() const { return made_; }
    // The journal's folder, which a failed undo leaves in place.
    std::string FolderText() const;

private:
    void Append(const std::string& line);
    void Flush();
    void NoteMissingFolders(const std::filesystem::path& folder);
    void Touch(const std::filesystem::path& folder);
    void Abandon(const std::vector<std::filesystem::path>& made);

    std::filesystem::path app_;
    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::filesystem::path place_;  // where the next wizard finds the journal
    std::ofstream out_;
    std::unique_ptr<platform::LockedFile> lock_;
    std::vector<std::filesystem::path> made_;
    int kept_ = 0;
    bool open_ = false;
    // A set: an installation notes thousands of files, each looked up here.
    std::set<std::filesystem::path> noted_;
    // The folders the run writes into, whose volumes are flushed before the
    // journal is marked done.
    std::set<std::filesystem::path> touched_;
};

// What the next wizard found of a run that was cut short.
struct JournalRecovery {
    bool found = false;             // a journal of an unfinished run was there
    bool failed = false;            // something could not be put back
    std::vector<PlacedItem> items;  // placed items to remove, last first
    std::vector<KeptValue> values;  // then these are written back
    // Why a journal that was there was not used (it is not this user's, it
    // reaches outside its installation, its run still goes on); empty when
    // every journal found could be read.
    std::vector<std::string> refusals;
};

// Undoes the run whose journal lies in appDir, if any, and every other
// unfinished run whose journal's place was noted for this machine or this
// user, and removes their journals. A journal marked done is only removed.
// A journal that another user could have written, that names a file outside
// its installation, or whose run is still going on is left as it is.
JournalRecovery RecoverJournal(const std::string& appDir);

}  // namespace orv
