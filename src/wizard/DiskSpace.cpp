#include "wizard/DiskSpace.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/FileSystem.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

// The install page warns at or below this many free bytes; it is a little
// more than the 6 MB an install needs.
constexpr std::uint64_t kLowSpaceBytes = 6'580'500;
constexpr long double kUpdateFactor = 1.65L;
constexpr std::uint64_t kMegabyte = 1'048'576;
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::string Megabytes(std::uint64_t bytes) {
    const std::uint64_t mb = bytes / kMegabyte;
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

std::int32_t PackageFileSize(const std::string& file) {
    if (!IsExistingFile(file)) return 0;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(platform::Utf8Path(file), ec);
    if (ec) return 0;
    return static_cast<std::int32_t>(std::min<std::uintmax_t>(size, kInt32Max));
}

std::int32_t UpdateEstimate(std::int32_t packageSize) {
    // The default rounding mode rounds ties to even.
    const long double estimate = std::nearbyint(static_cast<long double>(packageSize) * kUpdateFactor);
    return estimate >= kInt32Max ? kInt32Max : static_cast<std::int32_t>(estimate);
}

FreeSpaceLine FreeSpaceText(std::optional<std::uint64_t> freeBytes) {
    const std::uint64_t free = freeBytes.value_or(0);
    return {Format("На обраному носії вільно %s Мб", {Megabytes(free)}), free <= kLowSpaceBytes};
}

}  // namespace orv
