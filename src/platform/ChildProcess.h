#pragma once
// A program started with its standard output and error captured, for the
// programs that drive other programs and wait for what they print: the
// end-to-end tests and the benchmarks.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::platform {

class ChildProcess {
public:
    // env holds NAME=VALUE entries: the child's whole environment. Its
    // standard input reads nothing.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // Waits until text has appeared on stdout or stderr; false on timeout or
    // when the child closed both without printing it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The exit code once the child has ended (-1 when killed by a signal);
    // nullopt when it still runs after timeout.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    std::string Stdout() const;
    std::string Stderr() const;

    // Asks the child to stop as Ctrl+C in its terminal would (SIGINT); false
    // where a single child cannot be asked so (Windows, whose console
    // events reach every process of the console).
    bool Interrupt();

private:
    void Reader(int fd, std::string& sink);
    bool Reap();

    int pid_ = -1;
    std::optional<int> exitCode_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    int openStreams_ = 0;
    std::thread outThread_, errThread_;
};

}  // namespace orv::platform
