#pragma once
// The disk-space and size figures behind the install page's space lines and
// the update's estimate. The form's EstimateSpace and ShowSummary use them.
#include <cstdint>
#include <optional>
#include <string>

namespace orv {

// The whole megabytes in bytes, digits grouped, at most the largest int32.
std::string Megabytes(std::uint64_t bytes);

// name is an existing regular file (not a folder, not an empty name).
bool IsExistingFile(const std::string& name);

// Bytes free to this user on the volume that holds path; nullopt when the
// system cannot tell.
std::optional<std::uint64_t> GetDiskSpace(const std::string& path);

// Size of a package-set file in bytes; 0 when there is no such file. A file
// of 2 GiB or more counts as 2 GiB - 1, the largest size the estimate holds.
std::int32_t PackageFileSize(const std::string& file);

// The space an update from a package-set file of that size needs: the size
// times 1.65, rounded to the nearest integer, ties to even.
std::int32_t UpdateEstimate(std::int32_t packageSize);

// The free-space line of the install page and whether it shows as a warning
// (red): free space not above 6 580 500 bytes, or unknown (shown as 0).
struct FreeSpaceLine {
    std::string text;
    bool alert = false;
};
FreeSpaceLine FreeSpaceText(std::optional<std::uint64_t> freeBytes);

}  // namespace orv
