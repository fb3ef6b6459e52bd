#include "platform/Instance.h"

#include "platform/Paths.h"
#include "platform/Process.h"

#include "ForkedChild.h"
#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::platform {
namespace {

TEST(NamedFlagTest, ASecondHolderSeesTheFlagUntilItIsReleased) {
    test::TempEnvironment env;
    // Starts as the opposite of the expected result, so the check below proves that Create wrote
    // it.
    bool exists = true;
    auto first = NamedFlag::Create("ORVSETUP", exists);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(exists);

    auto second = NamedFlag::Create("ORVSETUP", exists);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(exists);

    // Flags are independent of each other.
    auto other = NamedFlag::Create("ORVANA", exists);
    EXPECT_NE(other, nullptr);
    EXPECT_FALSE(exists);

    first.reset();
    auto third = NamedFlag::Create("ORVSETUP", exists);
    EXPECT_NE(third, nullptr);
    EXPECT_FALSE(exists);
}

TEST(NamedFlagTest, AFlagHeldByAnotherProcessGoesAwayWhenItDies) {
    test::TempEnvironment env;
    for (const bool crash : {false, true}) {
        // The child leaves through _exit or SIGKILL, so no destructor runs in either round. The
        // flag has to vanish with the process itself.
        std::unique_ptr<NamedFlag> held;
        test::ForkedChild child([&] {
            bool exists = false;
            held = NamedFlag::Create("ORVANA", exists);
            return held != nullptr;
        });
        ASSERT_TRUE(child.Ready());

        bool exists = false;
        EXPECT_EQ(NamedFlag::Create("ORVANA", exists), nullptr);
        EXPECT_TRUE(exists) << "crash " << crash;

        if (crash)
            child.Kill();
        else
            child.Finish();
        EXPECT_NE(NamedFlag::Create("ORVANA", exists), nullptr) << "crash " << crash;
        EXPECT_FALSE(exists);
    }
}

TEST(NamedFlagTest, StartedProgramsDoNotInheritTheFlag) {
    test::TempEnvironment env;
    bool exists = false;
    auto flag = NamedFlag::Create("ORVSETUP", exists);
    ASSERT_NE(flag, nullptr);

    // A program started while the flag is held outlives this holder.
    const fs::path pidFile = env.Root() / "tmp" / "pid";
    // The shell writes its pid to a side file and renames it, so the loop below can't read a
    // half-written number. Since exec keeps the pid, the number then belongs to the sleep, which
    // is still running when the flag is released.
    ASSERT_TRUE(StartDetached(
        "/bin/sh", {"-c", "echo $$ > \"$0.new\" && mv \"$0.new\" \"$0\" && exec sleep 30", pidFile.string()}));
    // Waits at most 500 times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(pidFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    // Must stop on 0, because kill with pid 0 would signal this whole process group.
    ASSERT_GT(pid, 0);

    flag.reset();
    auto again = NamedFlag::Create("ORVSETUP", exists);
    EXPECT_NE(again, nullptr);
    EXPECT_FALSE(exists);
    ::kill(pid, SIGKILL);
}

TEST(NamedFlagTest, AnOpenRuntimeFolderIsClosedToOthersBeforeUse) {
    test::TempEnvironment env;
    const fs::path dir = env.Root() / "runtime" / "kelmar";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
    bool exists = true;
    EXPECT_NE(NamedFlag::Create("ORVSETUP", exists), nullptr);
    // The folder went in as 0777 and has to come out as 0700.
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
}

TEST(NamedFlagTest, ARuntimeFolderOfAnotherUserIsNotUsed) {
    test::TempEnvironment env;
    const fs::path dir = RuntimeDir();
    if (::chown(dir.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "only root can hand the folder to another user";
    bool exists = true;
    EXPECT_EQ(NamedFlag::Create("ORVSETUP", exists), nullptr);
    // Null with exists false means the flag could not be made, as opposed to null with exists
    // true, which means someone holds it.
    EXPECT_FALSE(exists);
    EXPECT_FALSE(fs::exists(dir / "ORVSETUP.lock"));
}

// Two wizards started together both look for the application's flag at the
// same moment; neither may take the other's look for the running application.
TEST(NamedFlagTest, LooksAtAFlagSeeOnlyItsHolder) {
    test::TempEnvironment env;
    EXPECT_FALSE(NamedFlag::IsHeld("ORVANA"));

    constexpr int kLooks = 20000;
    auto looks = [] {
        int seen = 0;
        for (int i = 0; i < kLooks; ++i) seen += NamedFlag::IsHeld("ORVANA") ? 1 : 0;
        return seen;
    };
    test::ForkedChild other([&] { return looks() == 0; });
    // Runs before Ready, which blocks until the child has finished its looks. Waiting first would
    // put the two loops one after the other and leave nothing to collide.
    const int seenHere = looks();
    EXPECT_TRUE(other.Ready()) << "the other process saw a holder";
    EXPECT_EQ(seenHere, 0);
    other.Finish();

    // A holder in another process is seen, and looking does not take the flag.
    std::unique_ptr<NamedFlag> held;
    test::ForkedChild holder([&] {
        bool exists = false;
        held = NamedFlag::Create("ORVANA", exists);
        return held != nullptr;
    });
    ASSERT_TRUE(holder.Ready());
    EXPECT_TRUE(NamedFlag::IsHeld("ORVANA"));
    // The repeated look shows that the first one did not disturb the holder.
    EXPECT_TRUE(NamedFlag::IsHeld("ORVANA"));
    holder.Finish();
    EXPECT_FALSE(NamedFlag::IsHeld("ORVANA"));
    bool exists = true;
    EXPECT_NE(NamedFlag::Create("ORVANA", exists), nullptr);
    EXPECT_FALSE(exists);
}

// One holder at a time, whichever process it is and whatever runtime
// folder it has; a holder that dies leaves the file with its note, which the
// next holder reads; one that lets go removes the file.
TEST(LockedFileTest, OneHolderAtATimeAndTheNoteOfOneThatDied) {
    test::TempEnvironment env;
    const fs::path file = env.Root() / "tmp" / "installation.lock";
    std::unique_ptr<LockedFile> theirs;
    test::ForkedChild holder([&] {
        LockedFile::Outcome o;
        theirs = LockedFile::Take(file, o);
        return theirs && theirs->WriteNote("made 2");
    });
    ASSERT_TRUE(holder.Ready());
    LockedFile::Outcome outcome = LockedFile::Outcome::Failed;
    EXPECT_EQ(LockedFile::Take(file, outcome), nullptr);
    EXPECT_EQ(outcome, LockedFile::Outcome::HeldElsewhere);
    holder.Kill();

    auto mine = LockedFile::Take(file, outcome);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(outcome, LockedFile::Outcome::Taken);
    EXPECT_EQ(mine->Note(), "made 2");
    EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    // A second taker in this process is kept out as well.
    EXPECT_EQ(LockedFile::Take(file, outcome), nullptr);
    EXPECT_EQ(outcome, LockedFile::Outcome::HeldElsewhere);
    EXPECT_TRUE(mine->WriteNote("made 1"));
    mine.reset();
    EXPECT_FALSE(fs::exists(file)) << "a holder that lets go takes its file along";
    mine = LockedFile::Take(file, outcome);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->Note(), "");
}

// A link standing in the lock file's place is taken away, never followed:
// whatever it points at stays as it was.
TEST(LockedFileTest, ALinkInThePlaceOfTheFileIsNotFollowed) {
    test::TempEnvironment env;
    const fs::path target = env.WriteFile("tmp/target.txt", "keep");
    const fs::path file = env.Root() / "tmp" / "installation.lock";
    fs::create_symlink(target, file);
    LockedFile::Outcome outcome;
    auto lock = LockedFile::Take(file, outcome);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->WriteNote("made 1"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
    lock.reset();
    EXPECT_EQ(test::ReadAll(target), "keep");
}

}  // namespace
}  // namespace orv::platform
