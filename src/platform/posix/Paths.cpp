#include "platform/Paths.h"

#include "Internal.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace orv::platform {

namespace posix {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::optional<fs::path> UsableRuntimeDir() {
    const fs::path dir = RuntimeDir();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

}  // namespace posix

using posix::Env;

std::string TempFolder() {
    std::string dir = Env("TMPDIR");
    if (dir.empty()) dir = "/tmp/";
    if (dir.back() != '/') dir += '/';
    return dir;
}

fs::path RuntimeDir() {
    const std::string xdg = Env("XDG_RUNTIME_DIR");
    fs::path dir;
    if (!xdg.empty()) {
        dir = fs::path(xdg) / "kelmar";
        std::error_code ec;
        fs::create_directories(xdg, ec);
    } else {
        dir = "/tmp/kelmar-" + std::to_string(::geteuid());
    }
    // An existing folder is left as it is here; UsableRuntimeDir decides
    // whether it may be trusted.
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

fs::path HomeDir() {
    std::string home = Env("HOME");
    if (home.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    return home.empty() ? fs::path("/") : fs::path(home);
}

std::optional<fs::path> HomeDirOf(const std::string& user) {
    if (user.empty()) return std::nullopt;
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) return std::nullopt;
    return fs::path(pw->pw_dir);
}

fs::path ConfigHome() {
    const std::string dir = Env("XDG_CONFIG_HOME");
    return dir.empty() ? HomeDir() / ".config" : fs::path(dir);
}

fs::path DataHome() {
    const std::string dir = Env("XDG_DATA_HOME");
    return dir.empty() ? HomeDir() / ".local" / "share" : fs::path(dir);
}

namespace {

// The XDG_DESKTOP_DIR line of user-dirs.dirs, with "$HOME" expanded; empty
// when the file does not name the desktop.
std::string DesktopFromUserDirs() {
    std::ifstream in(ConfigHome() / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = HomeDir().string() + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

}  // namespace

fs::path DesktopDir() {
    std::string dir = Env("XDG_DESKTOP_DIR");
    if (dir.empty()) dir = DesktopFromUserDirs();
    return dir.empty() ? HomeDir() / "Desktop" : fs::path(dir);
}

fs::path SystemRoot() {
    const std::string root = Env("ORV_SYSTEM_ROOT");
    return root.empty() ? fs::path("/") : fs::path(root);
}

fs::path ProgramsDir() {
    return DataHome() / "applications";
}

fs::path CommonProgramsDir() {
    return SystemRoot() / "usr" / "local" / "share" / "applications";
}

fs::path CommonDataDir() {
    return SystemRoot() / "opt";
}

fs::path CommonVariableDataDir() {
    return SystemRoot() / "var" / "opt";
}

fs::path MachineStateDir() {
    return SystemRoot() / "var" / "lib" / "kelmar";
}

fs::path ExecutablePath() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

}  // namespace orv::platform
