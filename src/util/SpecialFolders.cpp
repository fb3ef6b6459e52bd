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
        case CSIDL_PROGRAMS: return IncludeTrailingDelimiter(platform::ProgramsDir().string());
        case CSIDL_COMMON_PROGRAMS: return IncludeTrailingDelimiter(platform::CommonProgramsDir().string());
        case CSIDL_LOCAL_APPDATA: return IncludeTrailingDelimiter(platform::DataHome().string());
        case CSIDL_COMMON_APPDATA: return IncludeTrailingDelimiter(platform::CommonDataDir().string());
        default: return {};
    }
}

}  // namespace orv
