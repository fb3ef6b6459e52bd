#include "util/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace orv {
namespace {

Result<int> Half(int n) {
    if (n % 2 != 0) return Fail("odd");
    return n / 2;
}

TEST(ResultTest, CarriesTheValueOrWhyThereIsNone) {
    const Result<int> good = Half(8);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 4);
    EXPECT_EQ(good.value_or(-1), 4);

    const Result<int> bad = Half(7);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "odd");
    EXPECT_EQ(bad.value_or(-1), -1);
    // Taking the value of a failed step is the caller's fault, never a
    // silent zero.
    EXPECT_THROW((void)bad.value(), BadResultAccess);
}

TEST(ResultTest, HoldsMoveOnlyValuesAndStepsWithoutValue) {
    Result<std::unique_ptr<std::string>> owned = std::make_unique<std::string>("payload");
    ASSERT_TRUE(owned);
    const std::unique_ptr<std::string> taken = std::move(owned).value();
    EXPECT_EQ(*taken, "payload");

    const Result<void> done;
    EXPECT_TRUE(done);
    EXPECT_NO_THROW(done.value());
    const Result<void> failed = Fail("disk full");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "disk full");
    EXPECT_THROW(failed.value(), BadResultAccess);
}

}  // namespace
}  // namespace orv
