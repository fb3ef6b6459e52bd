#pragma once
// The uninstall task and the removal routine it shares with the roll-back
// of a failed installation: everything an installation placed (files and
// their database companions, menu folders, shortcuts, registry values, the
// product key) is removed again, then the backup, database and application
// folders when nothing else is left in them.
#include <string>
#include <vector>

#include "task/Task.h"

namespace orv {

// Why the removal runs: an uninstall succeeds once it has walked every
// item; a roll-back keeps the failed verdict of the installation it undoes.
enum class RemovalKind { Uninstall, RollBack };

// Reads the uninstall record at recordPath and removes what it lists from
// the installation as the system knows it, whatever folders the wizard
// would propose and whatever the record says: the folders of the product's
// folder keys when their application folder is the one that holds the
// record, otherwise that folder alone (the record's folder items may then
// say where the database and backups lie inside it). Of the registry, only
// values of the product key are the installation's. What the record names
// outside is refused, with a line that says why. The record goes last,
// only once everything else it lists is gone (items found gone already
// count as removed); otherwise it keeps what is left, with the folders that
// still hold it, the protocol ends "вилучено не повністю" and the task
// fails. An item that no run can ever act on (of a kind this wizard does
// not know, or naming no file) is reported once and dropped: it fails the
// verdict but keeps no record. A missing record is reported in an error
// box and removes nothing; a record that cannot be read removes nothing
// either.
TaskResult UninstallFromRecord(const TaskInput& input, TaskContext& context, const std::string& recordPath);

// Removes the items, the last placed kind first (shortcuts, program groups,
// files, the maker's menu folder, registry values, registry keys), with one
// protocol line and verdict per item. Records are input from disk: an item
// that leads outside the installation's own places (the three folders of
// input, the programs menus' maker folders, the desktop) after resolving
// "..", or through a link anywhere below such a place, is refused with a
// line that says why; in the menus and on the desktop only a shortcut to a
// program of the installation is removed; and only regular files and empty
// folders are ever removed, never a link. Of the registry, a key goes only
// when the removal of what it held leaves it empty, with the parents this
// leaves empty; only the product key goes whole. With no items nothing at
// all happens.
TaskResult RemoveInstalledItems(const TaskInput& input, TaskContext& context, std::vector<PlacedItem> items,
                                RemovalKind kind);

// The wizard's executable lies directly in appDir (names compared ignoring
// case, trailing separators ignored).
bool IsRunFromAppDir(const std::string& appDir, const std::string& wizardPath);

// Moves the running wizard's file out of its folder into the temporary
// folder, so that the folder can go while the wizard still runs; the path
// it now has, or the old one when it could not be moved.
std::string SetAsideRunningFile(const std::string& path);

// Removes appDir when it is empty, and then its parent when that is the
// maker's folder "Kelmar" and empty too; then those of madeParents, the
// folders the installation made above appDir, that hold appDir and are
// empty now.
void RemoveAppFolder(const std::string& appDir, const std::vector<std::string>& madeParents = {});

}  // namespace orv
