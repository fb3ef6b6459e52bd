#pragma once
// The uninstall record: the XML packet in the application folder that lists
// everything an installation placed, written once the installation has
// succeeded and read back by the uninstall.
#include <string>
#include <vector>

#include "task/Task.h"
#include "util/Result.h"

namespace orv {

// The roles of the installation's folders, as the folder keys name them.
inline constexpr const char* kAppFolderRole = "ORVRoot";
inline constexpr const char* kDataFolderRole = "ORVData";
inline constexpr const char* kBackupFolderRole = "ORVBackup";

// The wizard's file name with its extension replaced by ".uninst"
// ("/opt/x/orvsetup.exe" gives "orvsetup.uninst"); a name without an
// extension gets ".uninst" appended.
std::string UninstallRecordName(const std::string& wizardPath);

// The items that name the three folders of an installation by their role.
std::vector<PlacedItem> InstallationFolderItems(const TaskFolders& folders);

// Writes the record appDir/recordName: the packet header, one "item" per
// entry of items in their order, then an item for the record file itself,
// so that an uninstall removes the record too; the checksum covers the
// rendered text. With no items nothing is written and an earlier record
// stays. The file is replaced whole or not at all; failures are thrown.
// A name that is not valid UTF-8 (a POSIX path may hold any byte) is kept
// exactly in a hex attribute beside its readable form.
void WriteUninstallRecord(const std::vector<PlacedItem>& items, const std::string& appDir,
                          const std::string& recordName, const std::string& wizardVersion);

// Adds to the record appDir/recordName the items it does not hold yet (an
// update's new files), keeping its own item last; the file is replaced
// whole, as by WriteUninstallRecord. False, with nothing written, when
// there is no record to add to; a record that cannot be read or written
// throws.
bool AppendToUninstallRecord(const std::vector<PlacedItem>& items, const std::string& appDir,
                             const std::string& recordName, const std::string& wizardVersion);

// What reading a record gave: the items in record order. A record that
// cannot be used fails the reading whole, so that nothing is removed.
struct RecordReading {
    // Every element was read (the task was not stopped in between).
    bool complete = false;
    std::vector<PlacedItem> items;
};

// Reads every child element of the record's root, whatever its name.
// Elements without a positive "PlaceType" are skipped; a "PlaceType" that is
// no integer fails the whole reading. "RegKeyHandle" is read as a 64-bit
// number and cut to its low 32 bits (missing or malformed: 0). Before each
// element the reader waits while the task is paused and stops, keeping the
// items read so far, once the task no longer runs. The header and checksum
// are not verified.
Result<RecordReading> ReadUninstallRecord(const std::string& path, TaskContext& context);

}  // namespace orv
