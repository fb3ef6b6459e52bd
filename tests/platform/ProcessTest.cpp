#include "platform/Process.h"

#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::platform {
namespace {

std::string WaitForFile(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StartDetachedTest, RunsTheProgramWithItsArgumentsAndFolder) {
    test::TempEnvironment env;
    const fs::path work = env.Root() / "tmp";
    // The script writes to a temporary name and renames, so the file appears
    // complete. Field 6 of /proc/<pid>/stat is the session of the process.
    const std::string script =
        "printf '%s|%s|%s' \"$1\" \"$PWD\" \"$(cut -d' ' -f6 /proc/$$/stat)\" > out.new && mv out.new out.txt";
    ASSERT_TRUE(StartDetached("/bin/sh", {"-c", script, "sh", "Дані з пробілом"}, work));
    const std::string out = WaitForFile(work / "out.txt");
    std::istringstream fields(out);
    std::string arg, pwd, session;
    std::getline(fields, arg, '|');
    std::getline(fields, pwd, '|');
    std::getline(fields, session, '|');
    EXPECT_EQ(arg, "Дані з пробілом");
    EXPECT_EQ(fs::path(pwd), work);
    // It runs in a session of its own, away from this process's terminal.
    EXPECT_NE(session, std::to_string(::getsid(0)));

    // No child of ours is left to reap: the program is not our zombie.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetachedTest, ABareNameIsFoundInPath) {
    test::TempEnvironment env;
    const fs::path out = env.Root() / "tmp" / "bare.txt";
    ASSERT_TRUE(StartDetached("sh", {"-c", "echo ok > \"$0.new\" && mv \"$0.new\" \"$0\"", out.string()}));
    EXPECT_EQ(WaitForFile(out), "ok\n");
}

// A helper's complaints reach this process's error stream only when its
// output is inherited.
TEST(StartDetachedTest, DiscardedOutputGoesNowhere) {
    for (const auto output : {DetachedOutput::Inherited, DetachedOutput::Discarded}) {
        test::TempEnvironment env;
        const fs::path done = env.Root() / "tmp" / "done.txt";
        testing::internal::CaptureStderr();
        ASSERT_TRUE(StartDetached("/bin/sh", {"-c", "echo to-stdout; echo to-stderr >&2; echo > \"$0\"", done.string()},
                                  {}, output));
        WaitForFile(done);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("to-stderr") != std::string::npos, output == DetachedOutput::Inherited) << err;
        EXPECT_EQ(err.find("to-stdout"), std::string::npos) << err;
    }
}

TEST(StartDetachedTest, ReportsProgramsThatCannotStart) {
    test::TempEnvironment env;
    const fs::path notExecutable = env.Root() / "tmp" / "plain.txt";
    std::ofstream(notExecutable) << "not a program";
    EXPECT_FALSE(StartDetached(env.Root() / "missing-program", {}));
    EXPECT_FALSE(StartDetached("orv-no-such-program-in-path", {}));
    EXPECT_FALSE(StartDetached(notExecutable, {}));
    EXPECT_FALSE(StartDetached("/bin/sh", {"-c", "true"}, env.Root() / "missing-folder"));
    EXPECT_FALSE(StartDetached("", {}));
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetachedTest, CurrentProcessIdIsOurs) {
    EXPECT_EQ(CurrentProcessId(), static_cast<int>(::getpid()));
}

// Only a terminal is shown the progress line that is written over in
// place; a file or a pipe that stdout is redirected to keeps a clean log.
// Each case puts the descriptor in place of stdout in a child, which says
// the answer by its exit code.
TEST(IsTerminalTest, AnswersForATerminalAFileAndAPipe) {
    test::TempEnvironment env;
    const auto answer = [](int fd) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::_exit(IsTerminal(stdout) ? 1 : 0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 1;
    };
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const int file = ::open((env.Root() / "out.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    EXPECT_TRUE(answer(terminal));
    EXPECT_FALSE(answer(file));
    EXPECT_FALSE(answer(pipe[1]));
    for (const int fd : {terminal, master, file, pipe[0], pipe[1]}) ::close(fd);
}

}  // namespace
}  // namespace orv::platform
