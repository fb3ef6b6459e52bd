#pragma once
// The disk-space and size figures behind the install page's space lines and
// the update's estimate. The form's EstimateSpace and ShowSummary use them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "task/Task.h"

namespace orv {

// The whole megabytes in bytes, digits grouped, at most the largest int32.
// Free space rounds down; the space a run needs rounds up, so that a set of
// a few kilobytes needs 1 Мб and never 0.
enum class Rounding { Down, Up };
std::string Megabytes(std::uint64_t bytes, Rounding rounding = Rounding::Down);

// name is an existing regular file (not a folder, not an empty name).
bool IsExistingFile(const std::string& name);

// Bytes free to this user on the volume that holds path; nullopt when the
// system cannot tell.
std::optional<std::uint64_t> GetDiskSpace(const std::string& path);

// The bytes the files of a run would come to (PlannedFileBytes), asked
// again and again as the pages change: a set's directory is read once for
// each kind of run, file, modification time and pair of folders, so that a set of thousands
// of packages does not make every page slow. None when the file is no
// package set.
class PlannedSizes {
public:
    std::optional<std::uint64_t> Bytes(const TaskInput& input);

private:
    struct Known {
        SetupMode mode;
        std::string file;
        std::string folders;
        std::filesystem::file_time_type written;
        std::optional<std::uint64_t> bytes;
    };
    std::vector<Known> known_;
};

// The free-space line of the install page and whether it shows as a warning
// (red): free space not above 6 580 500 bytes, nor above what the set needs
// when that is known, or unknown (shown as 0).
struct FreeSpaceLine {
    std::string text;
    bool alert = false;
};
FreeSpaceLine FreeSpaceText(std::optional<std::uint64_t> freeBytes, std::optional<std::uint64_t> needBytes = {});

}  // namespace orv
