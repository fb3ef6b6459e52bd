#pragma once
// The system's special folders, by their Windows folder codes.
#include <string>

namespace orv {

inline constexpr int CSIDL_DESKTOP = 0x00;
inline constexpr int CSIDL_PROGRAMS = 0x02;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x17;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x23;

// The folder's path with a trailing separator; empty for a code this
// platform has no folder for.
std::string GetSpecialFolder(int csidl);

// The folder, with a trailing separator, where an installation for all
// users keeps what changes while it is used (its database and backups),
// apart from the programs in CSIDL_COMMON_APPDATA where the system keeps
// the two apart (/var/opt beside /opt); the same folder where it does not.
std::string CommonVariableDataFolder();

}  // namespace orv
