#include "platform/ChildProcess.h"

// The parts of a child process that are the same on every system: waiting
// for its output and its end, and what it printed.

namespace orv::platform {

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return out_.find(text) != std::string::npos || err_.find(text) != std::string::npos || openStreams_ == 0;
    }) && (out_.find(text) != std::string::npos || err_.find(text) != std::string::npos);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    if (exitCode_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Reap()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The streams end with the process (unless a child of it inherited them).
    if (outThread_.joinable()) outThread_.join();
    if (errThread_.joinable()) errThread_.join();
    return exitCode_;
}

std::string ChildProcess::Stdout() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::Stderr() const {
    std::lock_guard lock(mutex_);
    return err_;
}

}  // namespace orv::platform
