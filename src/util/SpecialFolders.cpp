#include "util/SpecialFolders.h"

#include "platform/Paths.h"
#include "util/FileCtrlUtils.h"

namespace orv {

// The trailing separator is added whether or not the folder exists yet:
// callers append folder names directly, and a fresh account may not have
// its data folder yet.
std::string GetSpecialFolder(int csidl) {
    switch (csidl) {
        case CSIDL_DESKTOP: return IncludeTrailingDelimiter(platform::DesktopDir().string());
        // The programs menu is the folder of desktop entries that menus read.
        case CSIDL_PROGRAMS: return IncludeTrailingDelimiter((platform::DataHome() / "applications").string());
        case CSIDL_COMMON_PROGRAMS:
            return IncludeTrailingDelimiter(
                (platform::SystemRoot() / "usr" / "local" / "share" / "applications").string());
        case CSIDL_LOCAL_APPDATA: return IncludeTrailingDelimiter(platform::DataHome().string());
        case CSIDL_COMMON_APPDATA: return IncludeTrailingDelimiter((platform::SystemRoot() / "opt").string());
        default: return {};
    }
}

}  // namespace orv
