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

// The journal's folder inside the application folder.
inline constexpr const char* kJournalFolder = kJournalFolderName;

class RunJournal {
public:
    // Starts a journal in appDir, creating appDir (and its missing parents,
    // which the journal then notes) first. A journal left there by an earlier
    // run must have been recovered before. Throws when it cannot be started:
    // a run that cannot be undone does not begin.
    explicit RunJournal(const std::string& appDir);
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Called before the file at path is written or replaced. Throws when the
    // old file cannot be kept. The old file is kept as a hard link where it
    // can be, so the writer must replace the file (write a new one and
    // rename it over, or remove it first), never write into it.
    void BeforeWrite(const std::string& path);
    // Keeps a real copy of a file that is changed in place (a table the
    // checker repairs), together with the companion files its database
    // engine may leave beside it. Throws when the copy cannot be made.
    void BeforeChangeInPlace(const std::string& path);
    // Notes a registry value, shortcut or menu folder that has been placed.
    void NoteItem(const PlacedItem& item);
    // Keeps a registry value that the run may write over, so that undoing
    // the run writes it back after its placed values are removed.
    void KeepValue(const KeptValue& value);

    // The run's changes stay; the journal goes.
    void Commit();
    // Puts everything back as it was before the run. Returns the placed
    // items that the caller must remove (they are not files), last placed
    // first; failed tells whether a file could not be put back.
    struct Undone {
        std::vector<PlacedItem> items;
        std::vector<KeptValue> values;  // to write back once the items are gone
        bool failed = false;
    };
    Undone Undo();

    bool Open() const { return open_; }

private:
    void Append(const std::string& line, bool durable);
    void NoteMissingFolders(const std::filesystem::path& folder);

    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::ofstream out_;
    int kept_ = 0;
    bool open_ = false;
    // A set: an installation notes thousands of files, each looked up here.
    std::set<std::filesystem::path> noted_;
};

// What the next wizard found of a run that was cut short.
struct JournalRecovery {
    bool found = false;             // a journal of an unfinished run was there
    bool failed = false;            // something could not be put back
    std::vector<PlacedItem> items;  // placed items to remove, last first
    std::vector<KeptValue> values;  // then these are written back
};

// Undoes the run whose journal lies in appDir, if any, and removes the
// journal. A journal marked done is only removed.
JournalRecovery RecoverJournal(const std::string& appDir);

}  // namespace orv
