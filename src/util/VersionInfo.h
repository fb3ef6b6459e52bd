#pragma once
// Version tables of program files: the VS_VERSIONINFO resource of Windows PE
// files, and the ".orvver" section that this project's own ELF programs carry.
#include <string>

namespace orv {

inline constexpr const char* kFileVersionPath = "\\StringFileInfo\\042204E3\\FileVersion";

// The value at valuePath (for example kFileVersionPath) in the version table
// of the file at path; empty when the file, the table or the value is absent.
std::string VersionInfoValue(const std::string& path, const std::string& valuePath);
// The same for the running program's own file.
std::string OwnVersionInfoValue(const std::string& valuePath);

}  // namespace orv
