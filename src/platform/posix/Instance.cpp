#include "platform/Instance.h"

#include "Internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace orv::platform {

namespace {

// The lock file of a flag in the runtime folder; nullopt for a name with a
// folder part or when the runtime folder cannot be trusted.
std::optional<std::string> FlagPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const auto dir = posix::UsableRuntimeDir();
    if (!dir) return std::nullopt;
    return (*dir / (name + ".lock")).string();
}

}  // namespace

std::unique_ptr<NamedFlag> NamedFlag::Create(const std::string& name, bool& alreadyExists) {
    alreadyExists = false;
    const auto path = FlagPath(name);
    if (!path) return nullptr;
    // The lock file stays behind on purpose: removing it would let a second
    // process lock a fresh file while the first still holds the old one.
    // CLOEXEC keeps started children from holding the flag after we exit.
    const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        alreadyExists = (errno == EWOULDBLOCK);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedFlag>(new NamedFlag(fd));
}

bool NamedFlag::IsHeld(const std::string& name) {
    const auto path = FlagPath(name);
    if (!path) return false;
    // A holder keeps an exclusive lock; a look takes a shared one, which
    // conflicts with the holder but not with other looks.
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

NamedFlag::~NamedFlag() {
    ::close(handle_);
}

std::unique_ptr<LockedFile> LockedFile::Take(const std::filesystem::path& path, Outcome& outcome) {
    outcome = Outcome::Failed;
    // A few rounds: each one that loses a race (the file was replaced or
    // removed between opening and locking it) starts again.
    for (int round = 0; round < 8; ++round) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        struct stat opened {};
        if (fd < 0) {
            // A link in the file's place is removed, never followed.
            struct stat st {};
            if (errno == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) == 0)
                continue;
            return nullptr;
        }
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            if (::unlink(path.c_str()) != 0) return nullptr;
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) outcome = Outcome::HeldElsewhere;
            ::close(fd);
            return nullptr;
        }
        // The holder before removed the file as it let go: the lock taken
        // is on a file nobody else can find any more.
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        std::string note;
        char buffer[512];
        for (ssize_t got; (got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(note.size()))) > 0;)
            note.append(buffer, static_cast<std::size_t>(got));
        outcome = Outcome::Taken;
        return std::unique_ptr<LockedFile>(new LockedFile(fd, path, std::move(note)));
    }
    return nullptr;
}

bool LockedFile::WriteNote(const std::string& note) {
    if (::ftruncate(handle_, 0) != 0) return false;
    return ::pwrite(handle_, note.data(), note.size(), 0) == static_cast<ssize_t>(note.size());
}

LockedFile::~LockedFile() {
    // Removed while still locked: whoever opened the file meanwhile finds,
    // once it has the lock, that the name no longer leads to it.
    ::unlink(path_.c_str());
    ::close(handle_);
}

}  // namespace orv::platform
