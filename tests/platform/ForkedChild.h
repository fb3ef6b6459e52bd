#pragma once
// A forked child that does something (takes a lock, opens a window), tells
// the test it is done and then waits until the test lets it exit or kills it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace orv::test {

class ForkedChild {
public:
    // action returns false when it failed; Ready() then reports false too.
    explicit ForkedChild(const std::function<bool()>& action) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const char ok = action() ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(go[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        readyFd_ = ready[0];
        goFd_ = go[1];
    }
    ~ForkedChild() {
        if (pid_ > 0) {
            Finish();
        }
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // Waits until the action has run; true when it succeeded.
    bool Ready() {
        char c = 0;
        return pid_ > 0 && ::read(readyFd_, &c, 1) == 1 && c == '1';
    }
    // Lets the child exit normally and waits for it.
    void Finish() {
        if (pid_ <= 0) return;
        ::close(goFd_);
        ::close(readyFd_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Kills the child as a crash would and waits for it.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(goFd_);
        ::close(readyFd_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int readyFd_ = -1;
    int goFd_ = -1;
};

// An action for a child: takes an flock on the file, as another program
// would, and keeps it while the child lives.
inline bool HoldFileLock(const std::filesystem::path& file, int how = LOCK_EX) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, how) == 0;
}

}  // namespace orv::test
