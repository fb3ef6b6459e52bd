#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace orv::platform {

bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workingDir, DetachedOutput output) {
    if (program.empty()) return false;
    // A program given with a folder is made absolute first, so that changing
    // to workingDir does not change which file runs; a bare name is looked up
    // in PATH.
    std::error_code ec;
    const std::string file =
        program.has_parent_path() ? std::filesystem::absolute(program, ec).string() : program.string();
    if (ec) return false;
    const std::string dir = workingDir.string();

    // Everything the children need is prepared here: after fork only
    // async-signal-safe calls are allowed.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(file.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const bool searchPath = !program.has_parent_path();

    // The grandchild reports a failed chdir or exec through this pipe; a
    // successful exec closes it (CLOEXEC) without a word.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    int nullFd = -1;
    if (output == DetachedOutput::Discarded && (nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (nullFd >= 0) ::close(nullFd);
        return false;
    }
    if (child == 0) {
        // The intermediate child starts a session and leaves at once, so the
        // program is adopted by init and never becomes our zombie.
        ::close(pipeFds[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int error = errno;
            (void)!::write(pipeFds[1], &error, sizeof(error));
            ::_exit(127);
        }
        if (grandchild > 0) ::_exit(0);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        // dup2 leaves the copies open across exec.
        if (nullFd >= 0 && (::dup2(nullFd, STDOUT_FILENO) < 0 || ::dup2(nullFd, STDERR_FILENO) < 0)) {
            const int error = errno;
            (void)!::write(pipeFds[1], &error, sizeof(error));
            ::_exit(127);
        }
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
            const int error = errno;
            (void)!::write(pipeFds[1], &error, sizeof(error));
            ::_exit(127);
        }
        if (searchPath)
            ::execvp(argv[0], argv.data());
        else
            ::execv(argv[0], argv.data());
        const int error = errno;
        (void)!::write(pipeFds[1], &error, sizeof(error));
        ::_exit(127);
    }

    ::close(pipeFds[1]);
    if (nullFd >= 0) ::close(nullFd);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(pipeFds[0], &error, sizeof(error))) < 0 && errno == EINTR) {
    }
    ::close(pipeFds[0]);
    return n == 0;
}

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void WriteOutput(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

namespace {

// The pipe through which the signal handler, which may do next to nothing,
// tells the watching thread of a signal.
int stopPipe[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int) {
    const int saved = errno;
    const char signalled = 's';
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &signalled, 1);
    errno = saved;
}

}  // namespace

struct StopRequests::State {
    struct sigaction before[3] = {};
    std::thread watcher;
};

StopRequests::StopRequests(std::function<void()> onStop) : state_(std::make_unique<State>()) {
    if (::pipe(stopPipe) != 0) return;
    for (const int end : stopPipe) ::fcntl(end, F_SETFD, FD_CLOEXEC);
    state_->watcher = std::thread([onStop = std::move(onStop), in = stopPipe[0]] {
        char what = 0;
        for (;;) {
            const ssize_t got = ::read(in, &what, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1 || what != 's') return;  // the end of the watch
            onStop();
        }
    });
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &action, &state_->before[i]);
}

StopRequests::~StopRequests() {
    if (!state_->watcher.joinable()) return;
    for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &state_->before[i], nullptr);
    const char end = 'e';
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &end, 1);
    state_->watcher.join();
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    stopPipe[0] = stopPipe[1] = -1;
}

}  // namespace orv::platform
