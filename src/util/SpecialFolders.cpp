#include "util/SpecialFolders.h"

#include <optional>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "util/FileCtrlUtils.h"

namespace orv {

namespace {

std::optional<std::filesystem::path> SpecialFolderPath(int csidl) {
    switch (csidl) {
        case CSIDL_DESKTOP: return platform::DesktopDir();
        case CSIDL_PROGRAMS: return platform::ProgramsDir();
        case CSIDL_COMMON_PROGRAMS: return platform::CommonProgramsDir();
        case CSIDL_LOCAL_APPDATA: return platform::DataHome();
        case CSIDL_COMMON_APPDATA: return platform::CommonDataDir();
        default: return std::nullopt;
    }
}

}  // namespace

// The trailing separator is added whether or not the folder exists yet:
// callers append folder names directly, the uninstall record holds the
// desktop and the menus in this form, and a fresh account may not have its
// data folder yet.
std::string GetSpecialFolder(int csidl) {
    const std::optional<std::filesystem::path> folder = SpecialFolderPath(csidl);
    return folder ? FolderTextWithSeparator(platform::PathText(*folder)) : std::string();
}

std::string CommonVariableDataFolder() {
    return FolderTextWithSeparator(platform::PathText(platform::CommonVariableDataDir()));
}

}  // namespace orv
