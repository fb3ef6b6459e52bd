#include "platform/Window.h"

#include "Internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace orv::platform {

namespace {

// A message is one short line; anything longer is not ours and is dropped.
constexpr std::size_t kMaxLine = 256;
// How long Poll waits for a sender that has connected to finish its line.
constexpr int kLineWaitMs = 200;
// How long a message waits for room in the queue of a busy window.
constexpr int kQueueWaitMs = 500;

std::optional<sockaddr_un> SocketAddress(const std::string& windowClass) {
    if (windowClass.empty() || windowClass.find('/') != std::string::npos) return std::nullopt;
    const auto dir = posix::UsableRuntimeDir();
    if (!dir) return std::nullopt;
    const std::string path = (*dir / (windowClass + ".sock")).string();
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) return std::nullopt;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// A connected socket to the window's endpoint, or -1 with errno set. The
// socket does not block: when the owner has stopped taking connections off
// its queue (a hung window) and the queue is full, connect fails with EAGAIN
// at once instead of waiting for an owner that may never come back.
int Connect(const sockaddr_un& addr) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Reads one line from a freshly accepted connection, waiting at most
// kLineWaitMs in all. A line cut short by the sender closing still counts.
// A sender that closes without writing anything gives the empty text.
std::optional<std::string> ReadLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineWaitMs);
    for (;;) {
        char buf[128];
        const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) {
            line.append(buf, static_cast<std::size_t>(n));
            if (const auto eol = line.find('\n'); eol != std::string::npos) {
                line.resize(eol);
                break;
            }
            if (line.size() > kMaxLine) return std::nullopt;
            continue;
        }
        if (n == 0) {
            if (line.empty()) return std::string();
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd pfd{fd, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.size() > kMaxLine) return std::nullopt;
    return line;
}

}  // namespace

bool HasDisplay() {
    return !posix::Env("DISPLAY").empty() || !posix::Env("WAYLAND_DISPLAY").empty();
}

bool WindowExists(const std::string& windowClass) {
    const auto addr = SocketAddress(windowClass);
    if (!addr) return false;
    const int fd = Connect(*addr);
    if (fd < 0)
        // A full queue means the window is there but busy.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    ::close(fd);
    return true;
}

bool PostWindowMessage(const std::string& windowClass, const std::string& message) {
    const auto addr = SocketAddress(windowClass);
    if (!addr || message.empty() || message.find('\n') != std::string::npos) return false;
    // A busy owner gets a moment to take the queued connections off; one
    // that does not read at all loses the message rather than stopping us.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQueueWaitMs);
    int fd = Connect(*addr);
    while (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && std::chrono::steady_clock::now() < deadline) {
        ::poll(nullptr, 0, 10);
        fd = Connect(*addr);
    }
    if (fd < 0) return false;
    const std::string line = message + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return sent == line.size();
}

std::unique_ptr<WindowEndpoint> WindowEndpoint::Open(const std::string& windowClass) {
    const auto addr = SocketAddress(windowClass);
    if (!addr) return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    const auto* sa = reinterpret_cast<const sockaddr*>(&*addr);
    if (::bind(fd, sa, sizeof(*addr)) != 0) {
        // A socket file nobody answers on was left by a process that died;
        // one that answers belongs to a live window, which we do not take over.
        bool stale = false;
        if (errno == EADDRINUSE) {
            const int probe = Connect(*addr);
            if (probe >= 0)
                ::close(probe);
            else
                stale = (errno == ECONNREFUSED);
        }
        if (!stale) {
            ::close(fd);
            return nullptr;
        }
        ::unlink(addr->sun_path);
        if (::bind(fd, sa, sizeof(*addr)) != 0) {
            ::close(fd);
            return nullptr;
        }
    }
    if (::listen(fd, 16) != 0) {
        ::close(fd);
        ::unlink(addr->sun_path);
        return nullptr;
    }
    return std::unique_ptr<WindowEndpoint>(new WindowEndpoint(fd, addr->sun_path));
}

WindowEndpoint::~WindowEndpoint() {
    ::close(fd_);
    ::unlink(path_.c_str());
}

std::vector<std::string> WindowEndpoint::Poll() {
    std::vector<std::string> lines;
    for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (auto line = ReadLine(client)) {
            if (line->empty())
                ++lookups_;
            else
                lines.push_back(std::move(*line));
        }
        ::close(client);
    }
    return lines;
}

int WindowEndpoint::Descriptor() const {
    return fd_;
}

}  // namespace orv::platform
