#include "platform/FileSystem.h"

#include <cctype>
#include <cstdio>
#include <random>

namespace orv::platform {

std::filesystem::path PartPathBeside(const std::filesystem::path& target) {
    static std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(random()));
    // Built from the native form of the name, so that no name is converted
    // through a code page that cannot hold its letters.
    std::filesystem::path name = ".";
    name += target.filename().native();
    name += suffix;
    return target.parent_path() / name;
}

bool IsPartName(std::string_view name) {
    // "." + at least one character of the name + "." + 16 digits + ".part".
    constexpr std::size_t kDigits = 16;
    constexpr std::string_view kExtension = ".part";
    constexpr std::size_t kSuffix = 1 + kDigits + kExtension.size();
    if (name.size() < 2 + kSuffix || name.front() != '.' || name[name.size() - kSuffix] != '.' ||
        !name.ends_with(kExtension))
        return false;
    for (const char c : name.substr(name.size() - kSuffix + 1, kDigits))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace orv::platform
