#pragma once
// Where an installation's settings file (Orvana.ini) lies, and reading and
// writing it there. The wizard keeps its choices in it and the application
// its own values, so for an installation for all users it lies with the
// other data that changes while the application is used, not among the
// programs.
#include <string>

#include "util/IniFile.h"
#include "util/Result.h"

namespace orv {

// Beside the programs in app; for an installation for all users in the
// system's programs folder, where the system keeps what changes apart
// (/var/opt beside /opt), in the installation's folder there instead, as
// long as that folder is there.
std::string SettingsFilePath(const std::string& app);

// Loads the file from where it is written, or, while none is there, from
// beside the programs, where earlier versions wrote it for all users too;
// its values are thus carried into the new place by the next save. Fails
// as IniFile::Load does.
Result<void> LoadSettingsFile(IniFile& ini, const std::string& app);

// Saves the file where it is written and makes it reach the disk. One that
// lies apart from the programs is then given to the group that shares the
// database folder data (the group named, or, when none is, the one data
// was given before), writable by it like the tables, so that the
// application run by any of its users can keep its values there.
Result<void> SaveSettingsFile(const IniFile& ini, const std::string& app, const std::string& data,
                              const std::string& group);

}  // namespace orv
