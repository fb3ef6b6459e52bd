#include "platform/Paths.h"

#include "Internal.h"

#include <shlobj.h>

#include <system_error>

namespace fs = std::filesystem;

namespace orv::platform {

namespace {

fs::path ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return fs::path(path);
}

// The folder that the environment variable names, as the system sets it for
// every session; the shell's folder where the variable is unset or not an
// absolute path. A session (a test's among them) may move the folder
// through the variable, as XDG_DATA_HOME and HOME do elsewhere.
fs::path EnvironmentFolder(const wchar_t* variable, int csidl) {
    const fs::path folder(win32::Wide(win32::Env(variable)));
    return folder.is_absolute() ? folder : ShellFolder(csidl);
}

}  // namespace

std::string TempFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, path);
    std::string dir = length > 0 && length <= MAX_PATH ? win32::Utf8(std::wstring_view(path, length)) : "C:\\";
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    return dir;
}

fs::path RuntimeDir() {
    // Flags and window endpoints are the system's own objects here; the
    // folder only serves what still wants one.
    const fs::path dir = fs::path(win32::Wide(TempFolder())) / "kelmar";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

fs::path HomeDir() {
    return EnvironmentFolder(L"USERPROFILE", CSIDL_PROFILE);
}

std::optional<fs::path> HomeDirOf(const std::string&) {
    return std::nullopt;
}

fs::path ConfigHome() {
    return EnvironmentFolder(L"APPDATA", CSIDL_APPDATA);
}

fs::path DataHome() {
    return EnvironmentFolder(L"LOCALAPPDATA", CSIDL_LOCAL_APPDATA);
}

fs::path DesktopDir() {
    return ShellFolder(CSIDL_DESKTOPDIRECTORY);
}

fs::path SystemRoot() {
    // The system-wide roots are the shell's folders on Windows; this is the
    // drive they live on, unless ORV_SYSTEM_ROOT says otherwise.
    const std::string root = win32::Env(L"ORV_SYSTEM_ROOT");
    if (!root.empty()) return fs::path(win32::Wide(root));
    const std::string drive = win32::Env(L"SystemDrive");
    return fs::path(win32::Wide(drive.empty() ? "C:" : drive)) / "";
}

fs::path ProgramsDir() {
    return ShellFolder(CSIDL_PROGRAMS);
}

fs::path CommonProgramsDir() {
    return ShellFolder(CSIDL_COMMON_PROGRAMS);
}

fs::path CommonDataDir() {
    return EnvironmentFolder(L"ProgramData", CSIDL_COMMON_APPDATA);
}

fs::path CommonVariableDataDir() {
    return CommonDataDir();
}

fs::path MachineStateDir() {
    return CommonDataDir() / "Kelmar";
}

fs::path ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return fs::path(path);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace orv::platform
