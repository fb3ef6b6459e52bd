/*
 * Checks named flags, which let one process tell whether another holds the same name. Create
 * returns an owner or null and reports through its second argument whether the name was already
 * taken, while IsHeld looks without taking. The tests follow a flag through release, the death of
 * its holder, a started program that outlives it, and the permissions and ownership of the runtime
 * folder where its lock file lives.
 */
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

}  // namespace
}  // namespace orv::platform
