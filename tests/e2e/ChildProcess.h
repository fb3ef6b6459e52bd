#pragma once
// A program started by a test, with its stdout and stderr captured. Only the
// tests use this; the programs under test go through the platform layer.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

using namespace std::chrono_literals;

class ChildProcess {
public:
    // env holds NAME=VALUE entries: the child's whole environment.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // Waits until text has appeared on stdout or stderr; false on timeout or
    // when the child closed both without printing it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = 20s);
    // The exit code once the child has ended (-1 when killed by a signal);
    // nullopt when it still runs after timeout.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout = 20s);

    std::string Stdout() const;
    std::string Stderr() const;

private:
    void Reader(int fd, std::string& sink);

    int pid_ = -1;
    std::optional<int> exitCode_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    int openStreams_ = 0;
    std::thread outThread_, errThread_;
};

// Waits until cond() holds, checking a few times a second; false on timeout.
template <class Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace orv::test
