#include "platform/FileSystem.h"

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

}  // namespace orv::platform
