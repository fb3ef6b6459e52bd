// Files in use on Windows: a handle that shares nothing is what makes a
// file busy, for other processes and for this one alike.
#include "platform/FileSystem.h"

#include "TestFiles.h"
#include "common/TempEnvironment.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace orv::platform {
namespace {

TEST(FileSystemTest, AFileIsInUseWhileAHandleRefusesToShareIt) {
    test::TempEnvironment env;
    const fs::path file = test::Write(env, u8"home/Орвана/orvana.exe");
    const fs::path wizard = test::Write(env, "home/orvsetup.exe");
    EXPECT_FALSE(IsFileInUse(file));
    EXPECT_FALSE(IsFileInUse(env.Path("home") / "missing"));
    EXPECT_FALSE(MustDeferReplacement(file, wizard));
    // The running wizard's own file always waits, however it is spelt.
    EXPECT_TRUE(MustDeferReplacement(wizard, wizard));
    EXPECT_TRUE(MustDeferReplacement(env.Root() / "home" / ".." / "home" / "ORVSETUP.EXE", wizard));
    {
        const auto lock = FileLock::Acquire(file);
        ASSERT_NE(lock, nullptr);
        EXPECT_TRUE(IsFileInUse(file));
        EXPECT_TRUE(MustDeferReplacement(file, wizard));
        // Nobody else takes the lock meanwhile.
        EXPECT_EQ(FileLock::Acquire(file), nullptr);
    }
    EXPECT_FALSE(IsFileInUse(file));
    {
        // A reader that keeps the file open holds it too.
        std::ifstream reader(file, std::ios::binary);
        ASSERT_TRUE(reader.is_open());
        EXPECT_TRUE(IsFileInUse(file));
    }
    EXPECT_FALSE(IsFileInUse(file));
    // The program file of a running process is in use (this test's own),
    // and a read-only file that nobody holds is not.
    EXPECT_TRUE(IsFileInUse(ExecutablePath()));
    fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
    EXPECT_FALSE(IsFileInUse(file));
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
}

TEST(FileSystemTest, NewFilesAreNeverOpenedThroughAnExistingName) {
    test::TempEnvironment env;
    const fs::path existing = test::Write(env, "tmp/scopy.exe", "planted");
    EXPECT_EQ(CreateNewFile(existing), nullptr);
    EXPECT_EQ(test::ReadAll(existing), "planted");

    const fs::path fresh = env.Path("tmp") / fs::path(u8"Нова.exe");
    std::FILE* file = CreateNewFile(fresh);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite("MZ", 1, 2, file), 2u);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(test::ReadAll(fresh), "MZ");

    // A probe leaves nothing behind and fails where a file is.
    EXPECT_TRUE(ProbeNewFile(env.Path("tmp") / "chk.tmp"));
    EXPECT_FALSE(fs::exists(env.Path("tmp") / "chk.tmp"));
    EXPECT_FALSE(ProbeNewFile(existing));
    EXPECT_TRUE(SyncFile(fresh));
    EXPECT_FALSE(SyncFile(env.Path("tmp") / "missing"));
}

TEST(FileSystemTest, FoldersAreHeldAndPrivateFoldersNamedAfresh) {
    test::TempEnvironment env;
    HeldFolder::Refusal why;
    fs::path where;
    {
        const auto held =
            HeldFolder::OpenBelow(env.Path("home"), fs::path(u8"Кельмар") / fs::path(u8"Орвана"), why, where);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(why, HeldFolder::Refusal::None);
        EXPECT_TRUE(fs::is_directory(held->Path()));
        std::ofstream(held->Path() / "a.txt") << "x";
        const fs::path folder = env.Path("home") / fs::path(u8"Кельмар") / fs::path(u8"Орвана");
        EXPECT_TRUE(fs::exists(folder / "a.txt"));
        // While held, the folder cannot be renamed away under the writer.
        std::error_code ec;
        fs::rename(folder, env.Path("home") / "elsewhere", ec);
        EXPECT_TRUE(ec);
    }
    test::Write(env, "home/file");
    EXPECT_EQ(HeldFolder::OpenBelow(env.Path("home"), "file", why, where), nullptr);
    EXPECT_EQ(why, HeldFolder::Refusal::Other);
    EXPECT_EQ(where, env.Path("home") / "file");

    const auto first = CreatePrivateFolder(env.Path("tmp"));
    const auto second = CreatePrivateFolder(env.Path("tmp"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(fs::is_directory(*first));
    EXPECT_EQ(first->filename().string().rfind(kPrivateFolderPrefix, 0), 0u);
    EXPECT_EQ(CreatePrivateFolder(env.Path("tmp") / "missing" / "deeper"), std::nullopt);
    EXPECT_TRUE(DiskFree(env.Path("tmp") / "not" / "yet").has_value());
    // Windows keeps no file without a name; writers use a hidden name instead.
    EXPECT_EQ(UnnamedFile::Create(env.Path("tmp")), nullptr);
}

}  // namespace
}  // namespace orv::platform
