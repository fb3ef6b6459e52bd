#include "platform/Resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace orv::platform {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test program embeds two files (see tests/CMakeLists.txt).
TEST(ResourcesTest, EmbeddedFilesAreFoundByNameAndType) {
    const std::string dir = std::string(ORV_TEST_DATA) + "/../platform/resources/";
    const auto greeting = FindResource("GREETING", "TEXTMSG");
    ASSERT_TRUE(greeting.has_value());
    EXPECT_EQ(*greeting, ReadAll(dir + "greeting.txt"));
    EXPECT_EQ(FindResource("greeting", "textmsg"), greeting);

    const auto blob = FindResource("BLOB", "HEXFILE");
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(*blob, std::string_view("A\0B\0\0C\xFF", 7));  // zero bytes kept, size exact

    EXPECT_FALSE(FindResource("GREETING", "HEXFILE").has_value());
    EXPECT_FALSE(FindResource("MISSING", "TEXTMSG").has_value());
}

}  // namespace
}  // namespace orv::platform
