// The scopy program as the wizard leaves it behind: the real binary, started
// with real files, some of them held by a lock or by a running program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/RecordingProgram.h"
#include "common/TempEnvironment.h"
#include "e2e/Wait.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::platform::ChildProcess;
using orv::test::ReadWhole;
using orv::test::StartedNote;
using orv::test::WaitUntil;
using orv::test::WriteRecordingProgram;

namespace {

const fs::path kScopy = ORV_BIN_DIR "/scopy" ORV_EXE_SUFFIX;
// Files carry POSIX modes, and a process a limit of the size of its files.
constexpr bool kPosixFiles = fs::path::preferred_separator == '/';

class ScopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Blanks in both folders: the paths must reach scopy, and the
        // restarted program, whole.
        source_ = env_.Path("tmp") / "new copy" / "orv setup.exe";
        target_ = env_.Path("home") / "Orvana app" / "orv setup.exe";
        WriteRecordingProgram(source_, "new");
        WriteRecordingProgram(target_, "old");
        newContent_ = ReadWhole(source_);
    }

    // Runs scopy with these arguments and waits until it has ended; the
    // wait allows for the whole twelve seconds of a held file.
    std::optional<int> RunScopy(const std::vector<std::string>& args) {
        ChildProcess scopy(kScopy, args, Environment());
        EXPECT_TRUE(scopy.Started());
        return scopy.WaitExit(40s);
    }

    std::vector<std::string> Environment() const {
        std::vector<std::string> env = env_.ChildEnvironment();
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        return env;
    }

    // The new program is in place and was started as a wizard that a
    // replacement started; the temporary copy it came from is gone.
    bool WasReplacedAndStarted() const {
        return WaitUntil([&] { return fs::exists(StartedNote(target_)); }) && ReadWhole(target_) == newContent_ &&
               ReadWhole(StartedNote(target_)) == "/update\nORVSETUP_STARTED_BY_REPLACEMENT=1\n" && !fs::exists(source_);
    }

    // Every entry below folder, relative to it.
    static std::vector<std::string> Entries(const fs::path& folder) {
        std::vector<std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            entries.push_back(fs::relative(e.path(), folder).string());
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    orv::test::TempEnvironment env_;
    fs::path source_;
    fs::path target_;
    std::string newContent_;
};

TEST_F(ScopyTest, ReplacesTheTargetAndStartsItWithUpdate) {
    fs::permissions(target_, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(RunScopy({source_.string(), target_.string()}));
    EXPECT_TRUE(WasReplacedAndStarted());
    // The new file took the old one's permissions, and nothing else is left
    // beside it.
    if (kPosixFiles) {
        EXPECT_EQ(fs::status(target_).permissions(), fs::perms::owner_all);
    }
    EXPECT_EQ(Entries(target_.parent_path()), (std::vector<std::string>{"orv setup.exe", "orv setup.exe.started"}));
}

// An unattended update goes on unattended in the new wizard: the switches
// after the two paths follow "/update", a log path with a blank whole.
TEST_F(ScopyTest, HandsTheUnattendedSwitchesOnToTheNewProgram) {
    const std::string log = "/log=" + (env_.Path("home") / "update log.txt").string();
    ASSERT_TRUE(RunScopy({source_.string(), target_.string(), "/quiet", log}));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(StartedNote(target_)); }));
    EXPECT_EQ(ReadWhole(target_), newContent_);
    EXPECT_EQ(ReadWhole(StartedNote(target_)), "/update\n/quiet\n" + log + "\nORVSETUP_STARTED_BY_REPLACEMENT=1\n");
}

// What the wizard leaves in the temporary folder: the copy of scopy it
// started and the new file in a private folder of its own. All of it goes
// once the replacement is done; a one-path scopy removes its own copy too.
TEST_F(ScopyTest, TheTemporaryCopiesGoOnceUsed) {
    const fs::path tmp = env_.Path("tmp");
    const fs::path helper = tmp / "scopy.exe";
    fs::copy_file(kScopy, helper);
    const fs::path copy = tmp / "orvsetup-Ab12Cd" / "orv setup.exe";
    fs::create_directories(copy.parent_path());
    fs::rename(source_, copy);
    fs::remove_all(source_.parent_path());
    source_ = copy;
    {
        ChildProcess scopy(helper, {copy.string(), target_.string()}, Environment());
        ASSERT_TRUE(scopy.WaitExit(40s));
    }
    // On Windows a running program cannot delete its own file: the helper's
    // stays, free, for the wizard's next start to take.
    const std::vector<std::string> left =
        kPosixFiles ? std::vector<std::string>{} : std::vector<std::string>{"scopy.exe"};
    EXPECT_TRUE(WasReplacedAndStarted());
    EXPECT_EQ(Entries(tmp), left);

    fs::remove(helper);
    fs::copy_file(kScopy, helper);
    {
        ChildProcess scopy(helper, {target_.string()}, Environment());
        ASSERT_TRUE(scopy.WaitExit(40s));
    }
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_EQ(Entries(tmp), left);
}

// The copy cannot be written whole: here the file size limit of the process
// stops it part-way, as a full disk would. The old program stays as it was
// and can still be started, nothing half-written is left beside it, and the
// new copy waits for another try.
TEST_F(ScopyTest, ACopyThatFailsLeavesTheOldProgramWhole) {
    if (!kPosixFiles) GTEST_SKIP() << "a process has no limit of the size of its files here";
    std::ofstream(source_, std::ios::app) << "# " << std::string(200000, 'n') << "\n";
    const std::string oldTarget = ReadWhole(target_);
    const std::string newSource = ReadWhole(source_);
    // A limit of one block of 512 bytes; the signal that would end scopy at
    // the limit is ignored, so its write fails as it would on a full disk.
    ChildProcess scopy(
        "/bin/sh",
        {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", kScopy.string(), source_.string(), target_.string()},
        Environment());
    ASSERT_TRUE(scopy.WaitExit(40s));
    EXPECT_EQ(ReadWhole(target_), oldTarget);
    EXPECT_NE(fs::status(target_).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(Entries(target_.parent_path()), std::vector<std::string>{"orv setup.exe"});
    EXPECT_TRUE(ReadWhole(source_) == newSource);
    EXPECT_FALSE(fs::exists(StartedNote(target_)));
    // The old program still runs.
    ChildProcess old(target_, {"still", "here"}, Environment());
    ASSERT_TRUE(old.WaitExit(20s));
    EXPECT_EQ(ReadWhole(StartedNote(target_)), "still\nhere\n");
}

// Nobody sees what scopy does, but whoever waits for it learns from its
// exit code whether the new program was put in place and started: a new
// program that cannot be started is in place, and scopy ends with 1.
TEST_F(ScopyTest, TheExitCodeSaysWhetherTheNewProgramWasStarted) {
    EXPECT_EQ(RunScopy({source_.string(), target_.string()}), 0);
    EXPECT_TRUE(WasReplacedAndStarted());

    if (!kPosixFiles) return;
    // A script whose interpreter is not there: the file is copied, but the
    // system refuses to start it.
    WriteRecordingProgram(source_, "newer");
    std::ofstream(source_, std::ios::trunc) << "#!/nonexistent/interpreter\n";
    fs::remove(StartedNote(target_));
    EXPECT_EQ(RunScopy({source_.string(), target_.string()}), 1);
    EXPECT_EQ(ReadWhole(target_), "#!/nonexistent/interpreter\n");
    EXPECT_FALSE(fs::exists(StartedNote(target_)));

    EXPECT_EQ(RunScopy({(env_.Path("tmp") / "gone.exe").string(), target_.string()}), 1);
}

TEST_F(ScopyTest, AReadOnlyTargetIsReplacedAsWell) {
    fs::permissions(target_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    ASSERT_TRUE(RunScopy({source_.string(), target_.string()}));
    EXPECT_TRUE(WasReplacedAndStarted());
}

TEST_F(ScopyTest, OnePathDeletesThatFile) {
    fs::permissions(source_, fs::perms::owner_read, fs::perm_options::replace);
    ASSERT_TRUE(RunScopy({source_.string()}));
    EXPECT_FALSE(fs::exists(source_));
    EXPECT_TRUE(fs::exists(target_));
}

TEST_F(ScopyTest, WrongArgumentsChangeNothing) {
    const std::string missing = (env_.Path("tmp") / "gone.exe").string();
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no arguments", {}},
        {"missing source with a target", {missing, target_.string()}},
        {"one path already gone", {missing}},
        {"three arguments", {source_.string(), target_.string(), source_.string()}},
        {"a switch the wizard does not hand on", {source_.string(), target_.string(), "/quiet", "/reinstall"}},
        {"a log switch without a file", {source_.string(), target_.string(), "/log="}},
        {"a folder as source", {source_.parent_path().string(), target_.string()}},
    };
    const std::string oldTarget = ReadWhole(target_);
    const std::string newSource = ReadWhole(source_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RunScopy(c.args));
        EXPECT_EQ(ReadWhole(target_), oldTarget);
        EXPECT_EQ(ReadWhole(source_), newSource);
        EXPECT_FALSE(fs::exists(missing));
        EXPECT_TRUE(fs::is_directory(source_.parent_path()));
    }
    EXPECT_FALSE(fs::exists(StartedNote(target_)));
}

// Here the new file is renamed over the old one whoever holds it, and any
// user who may read the wizard's file may lock it: such a lock never keeps
// scopy waiting. Where a locked file cannot be replaced (Windows), scopy
// waits for the lock to go.
TEST_F(ScopyTest, WaitsForALockOnTheTargetOnlyWhereTheLockHoldsIt) {
    auto lock = orv::platform::FileLock::Acquire(target_);
    ASSERT_TRUE(lock);
    ChildProcess scopy(kScopy, {source_.string(), target_.string()}, Environment());
    if (kPosixFiles) {
        ASSERT_TRUE(scopy.WaitExit(20s));
        EXPECT_TRUE(WasReplacedAndStarted());
        return;
    }
    // While the lock is held scopy keeps waiting and the target stays.
    EXPECT_FALSE(scopy.WaitExit(500ms));
    EXPECT_NE(ReadWhole(target_), ReadWhole(source_));
    lock.reset();
    ASSERT_TRUE(scopy.WaitExit(20s));
    EXPECT_TRUE(WasReplacedAndStarted());
}

TEST_F(ScopyTest, WaitsForTheRunningTargetProgramToEnd) {
    // The target is a real program that runs, as the old wizard does while
    // it closes: a copy of scopy itself, kept busy waiting for a held file.
    fs::remove(target_);
    fs::copy_file(kScopy, target_);
    const fs::path held = env_.Path("tmp") / "held";
    WriteRecordingProgram(held);
    auto hold = orv::test::HoldInUse(held);
    ASSERT_TRUE(hold);
    ChildProcess oldProgram(target_, {held.string()}, Environment());
    ASSERT_TRUE(WaitUntil([&] { return orv::platform::IsFileInUse(target_); }));

    ChildProcess scopy(kScopy, {source_.string(), target_.string()}, Environment());
    EXPECT_FALSE(scopy.WaitExit(500ms));
    hold.reset();
    ASSERT_TRUE(oldProgram.WaitExit(20s));
    ASSERT_TRUE(scopy.WaitExit(20s));
    EXPECT_TRUE(WasReplacedAndStarted());
}

TEST_F(ScopyTest, GivesUpOnATargetHeldForLongerThanItsWait) {
    const std::string oldTarget = ReadWhole(target_);
    auto hold = orv::test::HoldInUse(target_);
    ASSERT_TRUE(hold);
    ASSERT_TRUE(RunScopy({source_.string(), target_.string()}));
    // scopy ended while the file was still held: nothing was replaced, and
    // the temporary copy is still there for another try. (Windows' lock
    // keeps the test from reading the file too.)
    hold.reset();
    EXPECT_EQ(ReadWhole(target_), oldTarget);
    EXPECT_TRUE(fs::exists(source_));
    EXPECT_FALSE(fs::exists(StartedNote(target_)));
}

}  // namespace
