#pragma once
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

// Where the standard output and error of a detached program go: to this
// process's own, or nowhere, for a helper whose complaints mean nothing to
// the user.
enum class DetachedOutput { Inherited, Discarded };

// Starts a program without waiting for it: it runs in a session of its own,
// outlives this process and leaves no zombie behind. False when it could not
// be started.
bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workingDir = {}, DetachedOutput output = DetachedOutput::Inherited);

int CurrentProcessId();

// The program's parameters after its name, as UTF-8 text like every text of
// this system. main() gets them in the code page of the C library where the
// system keeps them as UTF-16 (Windows): they are read from there instead,
// so that a Cyrillic file name survives.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Writes UTF-8 text to standard output or standard error (stream is stdout
// or stderr) and flushes it. A Windows program of the GUI subsystem started
// from a console has neither, unless they are redirected: the text then goes
// to the console of the program that started it, if there is one.
void WriteOutput(std::FILE* stream, const std::string& text);

// Whether stdout or stderr is a terminal that somebody watches, rather than
// a file or a pipe: only a terminal is shown a line that is written over
// again and again. A Windows program of the GUI subsystem started from a
// console without redirection writes to that console, and so is at one.
bool IsTerminal(std::FILE* stream);

// The variable that scopy puts in the environment of the program it starts
// after replacing that program's file. The command line stays one the user
// could type ("/update"), so that no argument of it can be taken for the
// name of a package set.
inline constexpr const char* kStartedByReplacementVariable = "ORVSETUP_STARTED_BY_REPLACEMENT";

// Sets a variable of this process's environment, or removes it when value
// is none; the programs it starts inherit the change.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// While it lives, a request from outside to stop this process (SIGINT,
// SIGTERM or SIGHUP; on Windows Ctrl+C, Ctrl+Break or the console's closing)
// no longer ends it: onStop is called instead, on a thread of its own, so
// that the process can stop in good order. One at a time.
class StopRequests {
public:
    explicit StopRequests(std::function<void()> onStop);
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orv::platform
