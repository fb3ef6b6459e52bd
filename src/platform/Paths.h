#pragma once
// Where things live on this computer. Every location can be moved for tests
// through HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, TMPDIR and
// ORV_SYSTEM_ROOT (the prefix of the system-wide roots such as /opt); on
// Windows through USERPROFILE, APPDATA, LOCALAPPDATA, ProgramData, TMP and
// ORV_SYSTEM_ROOT.
#include <filesystem>
#include <optional>
#include <string>

namespace orv::platform {

// The user's temporary folder, always with a trailing separator.
std::string TempFolder();

// Folder for the single-instance locks and window sockets, created on demand
// with access for the owner only.
std::filesystem::path RuntimeDir();

std::filesystem::path HomeDir();
// The home folder of the named user of this computer, as a shell expands
// "~user"; nullopt when there is no such user. Windows gives "~user" no
// meaning and has no such lookup: nullopt there.
std::optional<std::filesystem::path> HomeDirOf(const std::string& user);
std::filesystem::path ConfigHome();  // settings of the user (the user's registry store lives here)
std::filesystem::path DataHome();    // per-user application data
std::filesystem::path DesktopDir();  // the user's desktop folder
std::filesystem::path SystemRoot();  // "/" unless ORV_SYSTEM_ROOT says otherwise

// The menus and the shared data folders that installations place into: the
// shell's folders on Windows; elsewhere the folders of desktop entries that
// menus read and the folders of add-on software, below the system root.
std::filesystem::path ProgramsDir();        // the user's programs menu
std::filesystem::path CommonProgramsDir();  // the programs menu of all users
std::filesystem::path CommonDataDir();      // application data of all users: the programs and what does not change
// What an installation for all users changes while it is used (its database
// and backups): /var/opt beside /opt, as the file-system hierarchy keeps the
// two apart; on Windows the same folder as CommonDataDir.
std::filesystem::path CommonVariableDataDir();

// The machine's own folder of the maker's state, the same for every user,
// session and environment (below the system root, which tests move): it
// holds what must be one for the whole computer, such as the lock of an
// installation for all users. It may not exist yet.
std::filesystem::path MachineStateDir();

// The file of the running program.
std::filesystem::path ExecutablePath();

}  // namespace orv::platform
