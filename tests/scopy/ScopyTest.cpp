// The scopy program as the wizard leaves it behind: the real binary, started
// with real files, some of them held by a lock or by a running program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

class ScopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Blanks in both folders: the paths must reach scopy, and the
        // restarted program, whole.
        source_ = env_.Path("tmp") / "new copy" / "orv setup.exe";
        target_ = env_.Path("home") / "Orvana app" / "orv setup.exe";
        WriteRecordingProgram(source_, "new");
        WriteRecordingProgram(target_, "old");
    }

    // Runs scopy with these arguments and waits until it has ended; the
    // wait allows for the whole twelve seconds of a held file.
    std::optional<int> RunScopy(const std::vector<std::string>& args) {
        ChildProcess scopy(ORV_BIN_DIR "/scopy", args, Environment());
        EXPECT_TRUE(scopy.Started());
        return scopy.WaitExit(40s);
    }

    std::vector<std::string> Environment() const {
        std::vector<std::string> env = env_.ChildEnvironment();
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        return env;
    }

    bool WasReplacedAndStarted() const {
        return WaitUntil([&] { return fs::exists(StartedNote(target_)); }) &&
               ReadWhole(target_) == ReadWhole(source_) && ReadWhole(StartedNote(target_)) == "/update\n";
    }

    orv::test::TempEnvironment env_;
    fs::path source_;
    fs::path target_;
};

TEST_F(ScopyTest, ReplacesTheTargetAndStartsItWithUpdate) {
    const std::string newContent = ReadWhole(source_);
    ASSERT_TRUE(RunScopy({source_.string(), target_.string()}));
    EXPECT_TRUE(WasReplacedAndStarted());
    EXPECT_EQ(ReadWhole(target_), newContent);
    // The temporary copy is left where it was.
    EXPECT_EQ(ReadWhole(source_), newContent);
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

TEST_F(ScopyTest, WaitsForALockOnTheTargetToBeReleased) {
    auto lock = orv::platform::FileLock::Acquire(target_);
    ASSERT_TRUE(lock);
    ChildProcess scopy(ORV_BIN_DIR "/scopy", {source_.string(), target_.string()}, Environment());
    // While the lock is held scopy keeps waiting and the target stays.
    EXPECT_FALSE(scopy.WaitExit(500ms));
    EXPECT_NE(ReadWhole(target_), ReadWhole(source_));
    lock.reset();
    ASSERT_TRUE(scopy.WaitExit(20s));
    EXPECT_TRUE(WasReplacedAndStarted());
}

TEST_F(ScopyTest, WaitsForTheRunningTargetProgramToEnd) {
    // The target is a real program that runs, as the old wizard does while
    // it closes: a copy of scopy itself, kept busy waiting for a locked file.
    fs::copy_file(ORV_BIN_DIR "/scopy", target_, fs::copy_options::overwrite_existing);
    const fs::path held = env_.Path("tmp") / "held";
    std::ofstream(held) << "x";
    auto lock = orv::platform::FileLock::Acquire(held);
    ASSERT_TRUE(lock);
    ChildProcess oldProgram(target_, {held.string()}, Environment());
    ASSERT_TRUE(WaitUntil([&] { return orv::platform::IsFileInUse(target_); }));

    ChildProcess scopy(ORV_BIN_DIR "/scopy", {source_.string(), target_.string()}, Environment());
    EXPECT_FALSE(scopy.WaitExit(500ms));
    lock.reset();
    ASSERT_TRUE(oldProgram.WaitExit(20s));
    ASSERT_TRUE(scopy.WaitExit(20s));
    EXPECT_TRUE(WasReplacedAndStarted());
}

TEST_F(ScopyTest, GivesUpOnATargetHeldForLongerThanItsWait) {
    const std::string oldTarget = ReadWhole(target_);
    auto lock = orv::platform::FileLock::Acquire(target_);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(RunScopy({source_.string(), target_.string()}));
    // scopy ended while the lock was still held: nothing was replaced, and
    // the temporary copy is still there for another try.
    EXPECT_EQ(ReadWhole(target_), oldTarget);
    EXPECT_TRUE(fs::exists(source_));
    EXPECT_FALSE(fs::exists(StartedNote(target_)));
}

}  // namespace
