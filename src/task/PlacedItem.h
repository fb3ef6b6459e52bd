#pragma once
// What an installation places on the computer, item by item, so that the
// uninstall record can name it and a failed run can take it back.
#include <cstdint>
#include <functional>
#include <string>

namespace orv {

// The kinds of placed things an item names. The uninstall record and the
// journal store the number; an item read from a record may carry a number
// that names no kind, which the removal then reports as an error.
enum class PlaceKind : std::uint8_t {
    // No kind: a record's element without a positive kind is skipped.
    None = 0,
    RegistryKey = 1,
    RegistryValue = 2,
    MakerMenuFolder = 3,
    File = 4,
    ProgramGroup = 5,
    Shortcut = 6,
    // A folder of the installation: the items may lie in it, and it goes
    // at the end of an uninstall when nothing is left in it. NameValue
    // says its role: "ORVRoot", "ORVData" or "ORVBackup" (whose backup
    // copies go too), as the folder keys name them, or empty for a folder
    // the installation made (such as a desktop folder that was missing).
    // The role kMadeParentRole marks a folder above the application folder
    // that the installation made for it.
    InstallationFolder = 7,
    // A file that the desktop's menus read, outside the menu folders: the
    // menu file and directory entry of a program group, a picture in the
    // icon theme. NameRoot is its folder, NameValue its name.
    MenuFile = 8,
};

// The role of a folder above the application folder that did not exist
// before the installation made it (an installation into a folder of the
// user's choice whose parents were missing): it goes after the application
// folder when nothing is left in it. A folder that existed before is never
// named so, and so never removed.
inline constexpr const char* kMadeParentRole = "ORVParent";

// One thing an installation placed on the computer, noted so that the
// uninstall record can name it and a failed installation can be rolled back.
struct PlacedItem {
    PlaceKind PlaceType = PlaceKind::None;
    std::uint32_t RegKeyHandle = 0;
    std::string NameRoot;
    std::string NameValue;

    bool operator==(const PlacedItem&) const = default;
};

// Called with each thing a step is about to place, before it is written,
// so that a journal knows of it even if the process ends half-way.
using BeforePlacing = std::function<void(const PlacedItem&)>;

}  // namespace orv
