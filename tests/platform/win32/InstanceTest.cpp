// The named flags as file mappings of the session.
#include "platform/Instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/TempEnvironment.h"
#include "platform/Process.h"

namespace orv::platform {
namespace {

TEST(InstanceTest, AFlagExistsWhileItIsHeldAndGoesWithItsHolder) {
    // A name of this test run's own, so that no other program's flag counts.
    const std::string name = "ORVSETUP-test-" + std::to_string(CurrentProcessId());
    EXPECT_FALSE(NamedFlag::IsHeld(name));
    bool exists = true;
    {
        auto flag = NamedFlag::Create(name, exists);
        ASSERT_NE(flag, nullptr);
        EXPECT_FALSE(exists);
        EXPECT_TRUE(NamedFlag::IsHeld(name));
        // Looking twice takes nothing: the flag is still there, still held.
        EXPECT_TRUE(NamedFlag::IsHeld(name));
        EXPECT_EQ(NamedFlag::Create(name, exists), nullptr);
        EXPECT_TRUE(exists);
    }
    EXPECT_FALSE(NamedFlag::IsHeld(name));
    auto again = NamedFlag::Create(name, exists);
    EXPECT_NE(again, nullptr);
    EXPECT_FALSE(exists);
    // A name with a namespace part is refused.
    EXPECT_EQ(NamedFlag::Create("Global\\" + name, exists), nullptr);
    EXPECT_FALSE(exists);
}

// The lock is the file opened without sharing: a second opener is kept out,
// also in the same process; a file left behind by a holder that died gives
// its note to the next one; letting go removes the file.
TEST(InstanceTest, ALockedFileHasOneHolderAndKeepsTheNoteOfOneThatDied) {
    test::TempEnvironment env;
    const std::filesystem::path file = env.Root() / "tmp" / "installation.lock";
    std::ofstream(file, std::ios::binary) << "made 2";
    LockedFile::Outcome outcome = LockedFile::Outcome::Failed;
    auto mine = LockedFile::Take(file, outcome);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(outcome, LockedFile::Outcome::Taken);
    EXPECT_EQ(mine->Note(), "made 2");
    EXPECT_TRUE(mine->WriteNote("made 1"));
    EXPECT_EQ(LockedFile::Take(file, outcome), nullptr);
    EXPECT_EQ(outcome, LockedFile::Outcome::HeldElsewhere);
    mine.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace orv::platform
