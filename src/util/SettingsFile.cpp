#include "util/SettingsFile.h"

#include <filesystem>

#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"
#include "util/SpecialFolders.h"
#include "util/WizardNames.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

fs::path BesidePrograms(const std::string& app) {
    return FolderPath(app) / kSettingsFileName;
}

}  // namespace

std::string SettingsFilePath(const std::string& app) {
    const fs::path programs = FolderPath(GetSpecialFolder(CSIDL_COMMON_APPDATA));
    const fs::path folder = FolderPath(app);
    // Only the installation's own folder below the programs folder has its
    // counterpart; the same folder where the system keeps no other.
    if (GetSpecialFolder(CSIDL_COMMON_APPDATA).empty() ||
        !SameFolder(platform::PathText(folder.parent_path().parent_path()), platform::PathText(programs)))
        return platform::PathText(BesidePrograms(app));
    // The file goes there only while the installation has that folder (its
    // database is there, unless it was put elsewhere): it is never made
    // for the file alone, nor made again once the uninstall took it.
    const fs::path variable = FolderPath(CommonVariableDataFolder()) / folder.lexically_relative(programs);
    if (!DirectoryExists(platform::PathText(variable))) return platform::PathText(BesidePrograms(app));
    return platform::PathText(variable / kSettingsFileName);
}

Result<void> LoadSettingsFile(IniFile& ini, const std::string& app) {
    const fs::path written = platform::Utf8Path(SettingsFilePath(app));
    std::error_code ec;
    return ini.Load(fs::exists(written, ec) ? written : BesidePrograms(app));
}

Result<void> SaveSettingsFile(const IniFile& ini, const std::string& app, const std::string& data,
                              const std::string& group) {
    const fs::path file = platform::Utf8Path(SettingsFilePath(app));
    const bool apart = file != BesidePrograms(app);
    if (Result<void> saved = ini.Save(file); !saved) return saved;
    (void)(platform::SyncFile(file) && platform::SyncFolder(file.parent_path()));
    // Sharing is a convenience of the application's; the file is written
    // whether or not it succeeds. The database folder comes first: its
    // group is the one an empty name stands for.
    if (apart && !data.empty())
        (void)platform::ShareWithGroup({platform::Utf8Path(data), file}, group);
    return {};
}

}  // namespace orv
