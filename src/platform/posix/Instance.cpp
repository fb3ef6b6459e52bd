#include "platform/Instance.h"

#include "Internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace orv::platform {

std::unique_ptr<NamedFlag> NamedFlag::Create(const std::string& name, bool& alreadyExists) {
    alreadyExists = false;
    if (name.empty() || name.find('/') != std::string::npos)
        return nullptr;
    const auto dir = posix::UsableRuntimeDir();
    if (!dir)
        return nullptr;
    const std::string path = (*dir / (name + ".lock")).string();
    // The lock file stays behind on purpose: removing it would let a second
    // process lock a fresh file while the first still holds the old one.
    // CLOEXEC keeps started children from holding the flag after we exit.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        alreadyExists = (errno == EWOULDBLOCK);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedFlag>(new NamedFlag(fd));
}

NamedFlag::~NamedFlag() {
    ::close(handle_);
}

}  // namespace orv::platform
