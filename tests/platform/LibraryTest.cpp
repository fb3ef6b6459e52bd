/*
 * Checks that loading refuses text files, missing files and bare names by returning null, and that
 * the local address is well-formed when there is one.
 */
#include "platform/Library.h"
#include "platform/Network.h"

#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orv::platform {
namespace {

TEST(LibraryTest, FilesThatAreNoLibraryDoNotLoad) {
    test::TempEnvironment env;
    const auto text = env.Root() / "tmp" / "orvpatch.dll";
    std::ofstream(text) << "not a library";
    EXPECT_EQ(Library::Load(text), nullptr);
    EXPECT_EQ(Library::Load(env.Root() / "tmp" / "missing.dll"), nullptr);
    // A bare name means a file in the current folder, not a system library.
    EXPECT_EQ(Library::Load("libc.so.6"), nullptr);
}

TEST(NetworkTest, LocalAddressIsEmptyOrDottedIpv4) {
    const std::string address = LocalAddress();
    if (address.empty()) GTEST_SKIP() << "the host name does not resolve here";
    unsigned a, b, c, d;
    char extra;
    // The trailing %c would raise the count to 5 if anything followed the fourth number.
    ASSERT_EQ(std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra), 4) << address;
    // %u also accepts numbers such as 300, so the range needs its own check.
    EXPECT_LE(std::max({a, b, c, d}), 255u);
}

}  // namespace
}  // namespace orv::platform
