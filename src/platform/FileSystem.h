#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace orv::platform {

// Bytes available to this user on the volume that holds path (the nearest
// existing parent counts); nullopt when the system cannot tell.
std::optional<std::uint64_t> DiskFree(const std::filesystem::path& path);

// A file is in use when it cannot be replaced now: another process holds a
// lock on it, or it is the program file of a running process.
bool IsFileInUse(const std::filesystem::path& path);

// Creates path as a new file for reading and writing (failing when it
// exists) and removes it again at once. True when the file could be created.
bool ProbeNewFile(const std::filesystem::path& path);

// Makes the contents of the file durable, so that a rename over an older
// file cannot leave an empty file behind after a power failure. False when
// the file cannot be opened or synced.
bool SyncFile(const std::filesystem::path& path);

// An exclusive advisory lock on a file, held until the object is destroyed.
// This is what makes a file "in use" for IsFileInUse.
class FileLock {
public:
    static std::unique_ptr<FileLock> Acquire(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace orv::platform
