#include "util/StringUtils.h"

#include <gtest/gtest.h>

#include <climits>

namespace orv {
namespace {

TEST(StringUtilsTest, ZeroPadPadsTrimsAndCutsFromTheLeft) {
    struct Case {
        const char* text;
        int width;
        const char* expected;
    };
    const Case cases[] = {
        {"17", 10, "0000000017"}, {"123456", 5, "23456"}, {"12345", 5, "12345"}, {"  42 ", 5, "00042"},
        {"\t7\r\n", 3, "007"},    {"", 5, "00000"},       {"99", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZeroPad(c.text, c.width), c.expected) << '"' << c.text << "\" width " << c.width;
}

TEST(StringUtilsTest, GroupDigitsGroupsByThreeFromTheRight) {
    struct Case {
        std::int32_t number;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1 000"},
        {1234, "1 234"},
        {123456, "123 456"},
        {1234567, "1 234 567"},
        {2147483647, "2 147 483 647"},
        // The sign is not a digit: it never stands alone in a group.
        {-123, "-123"},
        {-1234, "-1 234"},
        {INT32_MIN, "-2 147 483 648"},
    };
    for (const auto& c : cases) EXPECT_EQ(GroupDigits(c.number), c.expected) << c.number;
}

TEST(StringUtilsTest, SplitTextKeepsInnerEmptyPartsButNoTrailingOne) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        char delimiter;
        SkipEmpty skip;
        V expected;
    };
    const Case cases[] = {
        {"2.0.3.17", '.', SkipEmpty::No, {"2", "0", "3", "17"}},
        {"1..2", '.', SkipEmpty::No, {"1", "", "2"}},
        {"1..2", '.', SkipEmpty::Yes, {"1", "2"}},
        {"1.2.", '.', SkipEmpty::No, {"1", "2"}},
        {".1", '.', SkipEmpty::No, {"", "1"}},
        {".", '.', SkipEmpty::No, {""}},
        {"..", '.', SkipEmpty::Yes, {}},
        {"", '.', SkipEmpty::No, {}},
        {"abc", '.', SkipEmpty::No, {"abc"}},
        {"HKEY_LOCAL_MACHINE\\Software\\Kelmar", '\\', SkipEmpty::No, {"HKEY_LOCAL_MACHINE", "Software", "Kelmar"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitText(c.text, c.delimiter, c.skip), c.expected) << '"' << c.text << '"';
}

TEST(StringUtilsTest, VariantTextOfEveryKind) {
    EXPECT_EQ(VariantText(Variant{}), "");
    EXPECT_EQ(VariantText(Variant{std::string("/opt/Орвана")}), "/opt/Орвана");
    EXPECT_EQ(VariantText(Variant{std::int64_t{-42}}), "-42");
    EXPECT_EQ(VariantText(Variant{2.5}), "2.5");
    EXPECT_EQ(VariantText(Variant{true}), "True");
}

TEST(StringUtilsTest, TrimRemovesBlanksAndControlCharactersOnly) {
    EXPECT_EQ(Trim(" \t\r\n a b \x01"), "a b");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(" Київ "), "Київ");
}

TEST(StringUtilsTest, CaseFoldingCoversLatinAndCyrillic) {
    EXPECT_EQ(UpperCase("orvana.dbs"), "ORVANA.DBS");
    EXPECT_EQ(UpperCase("ґанок їжак єнот іній ёлка ўзбек"), "ҐАНОК ЇЖАК ЄНОТ ІНІЙ ЁЛКА ЎЗБЕК");
    EXPECT_EQ(LowerCase("АБВГҐДЕЄЖЗИІЇЙКЛМНОПРСТУФХЦЧШЩЬЮЯЁЪЫЭ"), "абвгґдеєжзиіїйклмнопрстуфхцчшщьюяёъыэ");
    // Characters without a case, and malformed bytes, pass unchanged.
    EXPECT_EQ(UpperCase("№ 5 «x» \xFF"), "№ 5 «X» \xFF");
}

TEST(StringUtilsTest, SameTextIgnoresCaseButNotLookAlikeLetters) {
    EXPECT_TRUE(SameText("ORVANA.INST", "orvana.inst"));
    EXPECT_TRUE(SameText("Теки Програм", "ТЕКИ ПРОГРАМ"));
    EXPECT_TRUE(SameText("Їжак", "їЖАК"));
    EXPECT_FALSE(SameText("Оrvana", "Orvana"));  // Cyrillic О against Latin O
    EXPECT_FALSE(SameText("і", "i"));            // Cyrillic і against Latin i
    EXPECT_FALSE(SameText("abc", "abcd"));
}

TEST(StringUtilsTest, FormatFillsPlaceholdersInOrder) {
    EXPECT_EQ(Format("Копіювання файлу '%s'", {std::string("orvana.exe")}), "Копіювання файлу 'orvana.exe'");
    EXPECT_EQ(Format("%s: %d of %d", {std::string("Файли"), std::int64_t{3}, std::int64_t{10}}), "Файли: 3 of 10");
    EXPECT_EQ(Format("100%% done, %x kept", {}), "100% done, %x kept");
    EXPECT_EQ(Format("'%s' and '%s'", {std::string("one")}), "'one' and ''");
    EXPECT_EQ(Format("no placeholders", {std::int64_t{1}}), "no placeholders");
    EXPECT_EQ(Format("trailing %", {}), "trailing %");
    // An argument is not formatted again: a "%s" inside it stays literal.
    EXPECT_EQ(Format("%s|%s", {std::string("%s"), std::string("b")}), "%s|b");
}

}  // namespace
}  // namespace orv
