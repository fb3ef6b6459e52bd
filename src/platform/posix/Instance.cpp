#include "platform/Instance.h"

#include "Internal.h"

#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace orv::platform
