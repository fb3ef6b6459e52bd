// The text of the signed digest list, read back and refused when damaged.
#include <gtest/gtest.h>

#include "packages/PackageSums.h"

namespace orv::test {
namespace {

// A SHA-256 digest is 32 bytes, so its hex form has 64 digits, and a and b are both hex digits.
// The two differ so that a digest read into the wrong field shows.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');
const std::string kHeader = "directory " + kDigestA + "\n";

TEST(PackageSumsTest, TheTextReadsBackAndANameStaysOnItsLine) {
    PackageSums sums;
    sums.directory = *ParseSha256Hex(kDigestB);
    // The first payload ends where the second begins: 286 + 300 = 586.
    sums.payloads.push_back({286, 300, *ParseSha256Hex(kDigestA), "help\\index.htm"});
    // A raw line break would split this entry in two, and the rest of the name would be read as an
    // entry of its own. The round trip turns it into a question mark: the name changes, but the
    // list stays readable.
    sums.payloads.push_back({586, 7, *ParseSha256Hex(kDigestB), "two\nlines"});
    std::string why;
    const auto read = ParseSums(SumsText(sums), why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->directory, sums.directory);
    ASSERT_EQ(read->payloads.size(), 2u);
    EXPECT_EQ(read->payloads[0].offset, 286u);
    EXPECT_EQ(read->payloads[0].size, 300);
    EXPECT_EQ(read->payloads[0].name, "help\\index.htm");
    EXPECT_EQ(read->payloads[1].digest, sums.payloads[1].digest);
    EXPECT_EQ(read->payloads[1].name, "two?lines");
    // A list signed before lists named a version names none.
    EXPECT_EQ(read->version, "");
    EXPECT_FALSE(read->expires);
}

TEST(PackageSumsTest, TheVersionAndTheLastDayComeAfterTheDirectoryAndReadBack) {
    PackageSums sums;
    sums.directory = *ParseSha256Hex(kDigestA);
    sums.version = "4.2.1.0";
    sums.expires = std::chrono::year_month_day(std::chrono::year(2027), std::chrono::month(6), std::chrono::day(3));
    sums.payloads.push_back({286, 300, *ParseSha256Hex(kDigestB), "a.txt"});
    const std::string text = SumsText(sums);
    // The whole text is compared, so a change to the order of the lines, the single spaces, the
    // zero-padded month and day or the closing line break fails here even if ParseSums is changed
    // to match.
    EXPECT_EQ(text, kHeader + "version 4.2.1.0\nexpires 2027-06-03\n286 300 " + kDigestB + " a.txt\n");
    std::string why;
    const auto read = ParseSums(text, why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->version, "4.2.1.0");
    EXPECT_EQ(read->expires, sums.expires);
    ASSERT_EQ(read->payloads.size(), 1u);
    EXPECT_EQ(read->payloads[0].name, "a.txt");
}

TEST(PackageSumsTest, AnythingButTheWrittenFormIsRefusedWithItsLine) {
    const struct {
        std::string text;
        int badLine;  // 0: accepted
    } cases[] = {
        {kHeader, 0},
        {kHeader + "286 10 " + kDigestB + " a.txt\n", 0},
        // Two packages may share their bytes when they agree on the digest.
        {kHeader + "286 10 " + kDigestB + " a.txt\n286 10 " + kDigestB + " b.txt\n", 0},
        {"", 1},
        {"directory " + kDigestA, 1},  // the last line is not ended
        {"directory " + kDigestA.substr(1) + "\n", 1},
        {"directory " + kDigestA + "0\n", 1},
        {"dir " + kDigestA + "\n", 1},
        {kHeader + "286 10 " + kDigestB + "\n", 2},  // no name separator
        {kHeader + "286 0 " + kDigestB + " a.txt\n", 2},
        {kHeader + "286 -5 " + kDigestB + " a.txt\n", 2},
        {kHeader + "x86 10 " + kDigestB + " a.txt\n", 2},
        {kHeader + "4294967296 10 " + kDigestB + " a.txt\n", 2},
        {kHeader + "286  10 " + kDigestB + " a.txt\n", 2},
        {kHeader + "286 10 " + std::string(63, 'b') + "g a.txt\n", 2},
        {kHeader + "286 10 " + kDigestB + " a.txt\n286 10 " + kDigestA + " b.txt\n", 3},
        // The version and the last day: each may be missing, neither may
        // come twice, out of order or after a payload.
        {kHeader + "version 2.0.3.17\n", 0},
        {kHeader + "expires 2024-02-29\n", 0},
        {kHeader + "version 99999.0.0.9999999999\nexpires 2027-12-31\n286 10 " + kDigestB + " a.txt\n", 0},
        {kHeader + "version 2.0.3\n", 2},
        {kHeader + "version 2.0.3.17.1\n", 2},
        {kHeader + "version 2.0..17\n", 2},
        {kHeader + "version 2.0.3.x\n", 2},
        {kHeader + "version 2.0.3.-1\n", 2},
        {kHeader + "version 100000.0.3.17\n", 2},
        {kHeader + "version 2.0.3.17 \n", 2},
        {kHeader + "version \n", 2},
        {kHeader + "expires 2023-02-29\n", 2},
        {kHeader + "expires 2027-13-01\n", 2},
        {kHeader + "expires 2027-6-30\n", 2},
        {kHeader + "expires +027-06-30\n", 2},
        {kHeader + "expires 30.06.2027\n", 2},
        {kHeader + "version 2.0.3.17\nversion 2.0.3.18\n", 3},
        {kHeader + "expires 2027-06-30\nversion 2.0.3.17\n", 3},
        {kHeader + "expires 2027-06-30\nexpires 2027-06-30\n", 3},
        {kHeader + "286 10 " + kDigestB + " a.txt\nversion 2.0.3.17\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        const auto sums = ParseSums(c.text, why);
        EXPECT_EQ(sums.has_value(), c.badLine == 0);
        if (c.badLine != 0) {
            // The number in the brackets is the line of the first fault; for an accepted text the
            // message is not looked at.
            EXPECT_EQ(why, "файл .sums пошкоджено (рядок " + std::to_string(c.badLine) + ")");
        }
    }
}

}  // namespace
}  // namespace orv::test
