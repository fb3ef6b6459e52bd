#include "util/Cp1251.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Cp1251Test, EveryByteSurvivesARoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string utf8 = Cp1251ToUtf8(all);
    EXPECT_EQ(Utf8ToCp1251(utf8), all);
}

TEST(Cp1251Test, LettersAndSignsMapBothWays) {
    struct Case {
        unsigned char byte;
        const char* text;
    };
    const Case cases[] = {
        {0xC0, "А"}, {0xDF, "Я"}, {0xE0, "а"},      {0xFF, "я"}, {0xA5, "Ґ"}, {0xB4, "ґ"}, {0xAA, "Є"},
        {0xBA, "є"}, {0xB2, "І"}, {0xB3, "і"},      {0xAF, "Ї"}, {0xBF, "ї"}, {0xA8, "Ё"}, {0xB8, "ё"},
        {0xA1, "Ў"}, {0xA2, "ў"}, {0xB9, "№"},      {0x88, "€"}, {0xAB, "«"}, {0xBB, "»"}, {0x96, "–"},
        {0x97, "—"}, {0x85, "…"}, {0xA0, "\u00A0"}, {0x80, "Ђ"}, {0x9F, "џ"}, {0x41, "A"},
    };
    for (const auto& c : cases) {
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(Cp1251ToUtf8(byte), c.text) << std::hex << int(c.byte);
        EXPECT_EQ(Utf8ToCp1251(c.text), byte) << c.text;
    }
}

TEST(Cp1251Test, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    EXPECT_EQ(Utf8ToCp1251("Zürich 日本 😀"), "Z?rich ?? ?");
    // Malformed UTF-8: a lone lead byte, a stray continuation byte.
    EXPECT_EQ(Utf8ToCp1251("a\xD0"
                           "b\x80"
                           "c"),
              "a?b?c");
}

}  // namespace
}  // namespace orv
