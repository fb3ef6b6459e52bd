// The named flags as file mappings of the session.
#include "platform/Instance.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace orv::platform
