#pragma once
// Points every location the programs use (HOME, XDG_*, TMPDIR,
// ORV_SYSTEM_ROOT) at a fresh temporary folder for the lifetime of the
// object and puts the old values back afterwards, so no test touches the
// real home, /opt or runtime folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace orv::test {

class TempEnvironment {
public:
    // Each location lives in a sub-folder of Root() named here.
    static constexpr std::pair<const char*, const char*> kLocations[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},
        // Where Windows takes the temporary folder and the user's and the
        // shared folders from.
        {"TMP", "tmp"},
        {"TEMP", "tmp"},
        {"USERPROFILE", "home"},
        {"APPDATA", "config"},
        {"LOCALAPPDATA", "data"},
        {"ProgramData", "programdata"},
        {"ORV_SYSTEM_ROOT", "system"},
    };

    TempEnvironment() {
        namespace fs = std::filesystem;
        static std::atomic<int> counter{0};
        // Short on purpose: the window sockets live below it, and a socket's
        // path may not be longer than about 100 bytes.
        root_ = fs::temp_directory_path() /
                ("orv-" + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(counter++));
        fs::remove_all(root_);
        for (const auto& [variable, sub] : kLocations) {
            fs::create_directories(root_ / sub);
            // The runtime folder must be the user's alone; the others may as well be.
            fs::permissions(root_ / sub, fs::perms::owner_all, fs::perm_options::replace);
            Set(variable, root_ / sub);
        }
        Unset("XDG_DESKTOP_DIR");
        // Where the registry is the system's own, the roots stand for keys
        // of this environment below the real ones. The keys outlive the
        // environment, and Wine gives a later process the same id, so a
        // random number keeps the keys of two runs apart.
        Set("ORV_REGISTRY_BASE",
            "Software\\OrvTests\\" + root_.filename().string() + "-" + std::to_string(std::random_device{}()));
    }
    ~TempEnvironment() {
        for (const auto& [variable, value] : saved_) platform::SetEnv(variable, value);
        MakeWritable(root_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempEnvironment(const TempEnvironment&) = delete;
    TempEnvironment& operator=(const TempEnvironment&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Path(const std::string& sub) const { return root_ / platform::Utf8Path(sub); }

    // Creates a file with the given content (parents included) and returns its path.
    std::string WriteFile(const std::string& sub, const std::string& content = "x") const {
        const auto p = Path(sub);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return platform::PathText(p);
    }

    void Set(const std::string& variable, const std::filesystem::path& value) {
        Save(variable);
        platform::SetEnv(variable, platform::PathText(value));
    }
    // Moves the temporary folder, under each name that a system takes it
    // from (TMPDIR here, TMP and TEMP on Windows).
    void SetTemp(const std::filesystem::path& folder) {
        for (const auto& [variable, sub] : kLocations)
            if (std::string_view(sub) == "tmp") Set(variable, folder);
    }
    void Unset(const std::string& variable) {
        Save(variable);
        platform::SetEnv(variable, std::nullopt);
    }

    // NAME=VALUE entries of the moved locations, for the environment of a
    // program that a test starts.
    std::vector<std::string> ChildEnvironment() const {
        std::vector<std::string> env;
        for (const auto& [variable, sub] : kLocations)
            env.push_back(std::string(variable) + "=" + platform::PathText(root_ / sub));
        return env;
    }

    // Gives the owner back every right on path and on everything below it,
    // so that what a test made read-only can be removed: Windows refuses
    // to delete a read-only file, where elsewhere only the folder counts.
    static void MakeWritable(const std::filesystem::path& path) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        if (!fs::is_directory(fs::symlink_status(path, ec))) return;
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }

private:
    void Save(const std::string& variable) {
        if (saved_.count(variable)) return;
        const char* old = std::getenv(variable.c_str());
        saved_[variable] = old ? std::optional<std::string>(old) : std::nullopt;
    }

    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// A path written with "/" in the form this platform prints it, for the
// text a test expects of a path the program made.
inline std::string Native(std::string path) {
    std::replace(path.begin(), path.end(), '/', static_cast<char>(std::filesystem::path::preferred_separator));
    return path;
}

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orv::test
