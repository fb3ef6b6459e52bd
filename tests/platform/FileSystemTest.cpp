/*
 * Exercises free-space queries, file creation probes and file locks on real files below a
 * temporary root. The in-use check is tried against a lock held here, a lock held by a forked
 * child and a program that is running. Locks are released by destroying their owner or by the
 * death of the process that holds them.
 */
#include "platform/FileSystem.h"

#include "platform/Paths.h"

#include "ForkedChild.h"
#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace orv::platform {
namespace {

TEST(FileSystemTest, DiskFreeUsesTheNearestExistingFolder) {
    test::TempEnvironment env;
    const auto here = DiskFree(env.Root());
    ASSERT_TRUE(here.has_value());
    EXPECT_GT(*here, 0u);
    const auto notYet = DiskFree(env.Root() / "not" / "created" / "yet");
    ASSERT_TRUE(notYet.has_value());
    EXPECT_GT(*notYet, 0u);
}

TEST(FileSystemTest, ProbeNewFileCreatesNothingAndKeepsExistingFiles) {
    test::TempEnvironment env;
    const fs::path probe = env.Root() / "tmp" / "chk.tmp";
    EXPECT_TRUE(ProbeNewFile(probe));
    EXPECT_FALSE(fs::exists(probe));
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next probe.
    std::ofstream(probe) << "keep";
    EXPECT_FALSE(ProbeNewFile(probe));
    EXPECT_TRUE(fs::exists(probe));
    EXPECT_FALSE(ProbeNewFile(env.Root() / "missing" / "chk.tmp"));
}

TEST(FileSystemTest, ALockedFileIsInUseUntilTheLockIsReleased) {
    test::TempEnvironment env;
    const fs::path file = env.Root() / "tmp" / "orvana.exe";
    std::ofstream(file) << "data";
    EXPECT_FALSE(IsFileInUse(file));
    EXPECT_FALSE(IsFileInUse(env.Root() / "tmp" / "missing.exe"));

    auto lock = FileLock::Acquire(file);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(IsFileInUse(file));
    // A second lock is refused even within the process that holds the first.
    EXPECT_EQ(FileLock::Acquire(file), nullptr);
    lock.reset();
    EXPECT_FALSE(IsFileInUse(file));

    {
        // Declared outside the action so that the child's copy keeps the lock after the action
        // returns; the parent's copy stays null.
        std::unique_ptr<FileLock> theirs;
        test::ForkedChild child([&] {
            theirs = FileLock::Acquire(file);
            return theirs != nullptr;
        });
        ASSERT_TRUE(child.Ready());
        EXPECT_TRUE(IsFileInUse(file));
        // Kill also waits for the child, so its lock is gone before the next check.
        child.Kill();
    }
    EXPECT_FALSE(IsFileInUse(file));
    EXPECT_EQ(FileLock::Acquire(env.Root() / "tmp" / "missing.exe"), nullptr);
}

TEST(FileSystemTest, ARunningProgramIsInUseButACopyOfItIsNot) {
    test::TempEnvironment env;
    EXPECT_TRUE(IsFileInUse(ExecutablePath()));
    const fs::path copy = env.Root() / "tmp" / "copy";
    fs::copy_file(ExecutablePath(), copy);
    EXPECT_FALSE(IsFileInUse(copy));
}

}  // namespace
}  // namespace orv::platform
