#include "platform/FileSystem.h"

#include "platform/Paths.h"

#include "ForkedChild.h"
#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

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

// The caller's umask for the life of the object, the old one back after.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string Content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A log in a folder others can write is opened only as a plain file of this
// user's own: whatever another user put under its name first (a link to a
// file of this user's, a link to where no file is yet, a second name of a
// file, a FIFO, which would hold the open, a folder, a file of their own)
// is refused and left as it was, and nothing is written anywhere.
TEST(FileSystemTest, AppendingOpensOnlyAPlainFileOfThisUsersOwn) {
    test::TempEnvironment env;
    const fs::path shared = env.Root() / "shared";
    fs::create_directories(shared);
    const fs::path victim = env.Root() / "victim.txt";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, shared / "to-victim.log");
    fs::create_symlink(env.Root() / "nowhere.txt", shared / "to-nowhere.log");
    fs::create_hard_link(victim, shared / "second-name.log");
    ASSERT_EQ(::mkfifo((shared / "fifo.log").c_str(), 0666), 0);
    fs::create_directories(shared / "folder.log");
    const bool root = ::geteuid() == 0;
    if (root) {
        std::ofstream(shared / "theirs.log") << "their lines";
        ASSERT_EQ(::chown((shared / "theirs.log").c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* name;
        AppendRefusal why;
    };
    const Case cases[] = {
        {"to-victim.log", AppendRefusal::Link},     {"to-nowhere.log", AppendRefusal::Link},
        {"second-name.log", AppendRefusal::Link},   {"fifo.log", AppendRefusal::Failed},
        {"folder.log", AppendRefusal::Failed},      {"theirs.log", AppendRefusal::OtherOwner},
    };
    for (const Case& c : cases) {
        if (!root && c.why == AppendRefusal::OtherOwner) continue;
        SCOPED_TRACE(c.name);
        AppendRefusal why = AppendRefusal::None;
        std::error_code ec;
        EXPECT_EQ(OpenForAppending(shared / c.name, why, ec), nullptr);
        EXPECT_EQ(why, c.why);
    }
    EXPECT_EQ(Content(victim), "precious");
    EXPECT_FALSE(fs::exists(env.Root() / "nowhere.txt"));
    if (root) {
        EXPECT_EQ(Content(shared / "theirs.log"), "their lines");
    }
}

// Folders are made with 0755 whatever the umask, also those that a held
// folder makes on its way; a folder that exists is not made again.
TEST(FileSystemTest, FoldersAreMadeWithTheModeOfAnInstallation) {
    test::TempEnvironment env;
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        const fs::path base = env.Root() / ("base" + std::to_string(mask));
        const Umask umask(mask);
        EXPECT_TRUE(CreateFolder(base));
        EXPECT_FALSE(CreateFolder(base));
        EXPECT_EQ(ModeOf(base), 0755u);
        HeldFolder::Refusal why = HeldFolder::Refusal::Other;
        fs::path where;
        EXPECT_NE(HeldFolder::OpenBelow(base, "help/en", why, where), nullptr);
        EXPECT_EQ(ModeOf(base / "help"), 0755u);
        EXPECT_EQ(ModeOf(base / "help/en"), 0755u);
    }
}

}  // namespace
}  // namespace orv::platform

namespace orv::platform {
namespace {

// The folders of a database for all users become the group's, with
// everything in them; what a member could have put there to lead root
// elsewhere (a link to a file of the system's, a second name of one) is
// left as it is, and so is the file it leads to. An empty group name keeps
// the group of a folder shared before, for a folder made since as well.
TEST(FileSystemTest, AFolderSharedWithAGroupLeadsNowhereElse) {
    test::TempEnvironment env;
    const fs::path data = env.Path("var/Data");
    const fs::path backup = env.Path("var/Backup");
    const fs::path system = env.Path("etc/shadow");
    fs::create_directories(data / "sub");
    fs::create_directories(backup);
    fs::create_directories(system.parent_path());
    std::ofstream(system) << "root's own";
    fs::permissions(system, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    std::ofstream(data / "clients.dat") << "table";
    std::ofstream(data / "sub" / "orvana.dbs") << "structure";
    std::ofstream(data / "tool") << "#!/bin/sh\n";
    fs::permissions(data / "tool", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_symlink(system, data / "link.dat");
    fs::create_hard_link(system, data / "second-name.dat");
    struct stat before {};
    ASSERT_EQ(::stat(system.c_str(), &before), 0);

    ASSERT_EQ(ShareWithGroup({data}, "users"), GroupShare::Done);
    const bool root = ::geteuid() == 0;
    const group* entry = ::getgrnam("users");
    ASSERT_NE(entry, nullptr);
    const gid_t users = entry->gr_gid;
    auto expect = [&](const fs::path& path, mode_t mode) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
        if (root) {
            EXPECT_EQ(st.st_gid, users) << path;
        }
    };
    expect(data, 02775);
    expect(data / "sub", 02775);
    expect(data / "clients.dat", 0664);
    expect(data / "sub" / "orvana.dbs", 0664);
    expect(data / "tool", 0775);
    struct stat after {};
    ASSERT_EQ(::stat(system.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_gid, before.st_gid);

    // The backups made since follow the database's group, whatever it is.
    EXPECT_EQ(ShareWithGroup({data, backup}, ""), GroupShare::Done);
    expect(backup, 02775);
    EXPECT_EQ(ShareWithGroup({data}, "no-such-group-of-orvsetup"), GroupShare::NoSuchGroup);
    EXPECT_EQ(ShareWithGroup({env.Path("var/missing")}, "users"), GroupShare::Failed);
}

}  // namespace
}  // namespace orv::platform
