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
    std::ofstream(probe) << "keep";
    EXPECT_FALSE(ProbeNewFile(probe));
    EXPECT_TRUE(fs::exists(probe));
    EXPECT_FALSE(ProbeNewFile(env.Root() / "missing" / "chk.tmp"));
}

// Here a file is unlinked or renamed over whoever holds it, and anyone who
// may read a file may lock it: no lock, exclusive or shared, of this
// process or of another user's, makes it in use. The lock itself still
// keeps other locks out.
TEST(FileSystemTest, ALockNeverMakesAFileInUse) {
    test::TempEnvironment env;
    const fs::path file = env.Root() / "tmp" / "orvana.exe";
    std::ofstream(file) << "data";
    EXPECT_FALSE(IsFileInUse(file));
    EXPECT_FALSE(IsFileInUse(env.Root() / "tmp" / "missing.exe"));

    auto lock = FileLock::Acquire(file);
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(IsFileInUse(file));
    EXPECT_EQ(FileLock::Acquire(file), nullptr);
    lock.reset();

    for (const int how : {LOCK_EX, LOCK_SH}) {
        test::ForkedChild child([&] {
            // Opened first, as the test's folders are its own user's alone;
            // the lock is then another user's where the test may become one.
            static int fd = -1;
            fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || (::geteuid() == 0 && ::setuid(65534) != 0)) return false;
            return ::flock(fd, how) == 0;
        });
        ASSERT_TRUE(child.Ready());
        EXPECT_FALSE(IsFileInUse(file)) << how;
        EXPECT_EQ(FileLock::Acquire(file), nullptr) << how;
        child.Kill();
    }
    EXPECT_EQ(FileLock::Acquire(env.Root() / "tmp" / "missing.exe"), nullptr);
}

// A link is told apart from what it leads to, and a dangling one is a link
// too; nothing else is one.
TEST(FileSystemTest, IsLinkNamesTheLinkItself) {
    test::TempEnvironment env;
    const fs::path tmp = env.Root() / "tmp";
    std::ofstream(tmp / "file") << "x";
    fs::create_directory(tmp / "folder");
    fs::create_symlink(tmp / "file", tmp / "to file");
    fs::create_directory_symlink(tmp / "folder", tmp / "to folder");
    fs::create_symlink(tmp / "missing", tmp / "dangling");
    for (const char* link : {"to file", "to folder", "dangling"}) EXPECT_TRUE(IsLink(tmp / link)) << link;
    for (const char* other : {"file", "folder", "missing"}) EXPECT_FALSE(IsLink(tmp / other)) << other;
    EXPECT_FALSE(IsLink(tmp / "to folder" / "inside"));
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
