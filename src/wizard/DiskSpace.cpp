#include "wizard/DiskSpace.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "engine/InstallUpdate.h"
#include "platform/FileSystem.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

// The install page warns at or below this many free bytes; it is a little
// more than the 6 MB an install needs.
constexpr std::uint64_t kLowSpaceBytes = 6'580'500;
constexpr std::uint64_t kMegabyte = 1'048'576;
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::string Megabytes(std::uint64_t bytes, Rounding rounding) {
    const std::uint64_t mb = bytes / kMegabyte + (rounding == Rounding::Up && bytes % kMegabyte != 0 ? 1 : 0);
    return GroupDigits(static_cast<std::int32_t>(std::min<std::uint64_t>(mb, kInt32Max)));
}

bool IsExistingFile(const std::string& name) {
    std::error_code ec;
    return !name.empty() && fs::is_regular_file(platform::Utf8Path(name), ec);
}

std::optional<std::uint64_t> GetDiskSpace(const std::string& path) {
    // There are no drive letters here: the volume is the one that holds the
    // folder itself, found by the platform.
    return platform::DiskFree(platform::Utf8Path(path));
}

std::optional<std::uint64_t> PlannedSizes::Bytes(const TaskInput& input) {
    std::error_code ec;
    const auto written = fs::last_write_time(platform::Utf8Path(input.packageFile), ec);
    if (ec) return std::nullopt;
    // What an update places depends on what is installed where.
    const std::string folders = input.folders.app + '\n' + input.folders.data;
    for (const Known& k : known_)
        if (k.mode == input.mode && k.file == input.packageFile && k.folders == folders && k.written == written)
            return k.bytes;
    const std::optional<std::uint64_t> bytes = PlannedFileBytes(input);
    known_.push_back({input.mode, input.packageFile, folders, written, bytes});
    return bytes;
}

FreeSpaceLine FreeSpaceText(std::optional<std::uint64_t> freeBytes, std::optional<std::uint64_t> needBytes) {
    const std::uint64_t free = freeBytes.value_or(0);
    // A set that needs more than the fixed mark is warned of by what it
    // needs: room for a small set says nothing of a large one.
    const std::uint64_t low = std::max(kLowSpaceBytes, needBytes.value_or(0));
    return {Format("На обраному носії вільно %s Мб", {Megabytes(free)}), free <= low};
}

}  // namespace orv
