#pragma once
// Text helpers shared by the wizard, the package set and the engine.
// Strings are UTF-8 in memory; "ignoring case" folds Cyrillic letters too.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv {

// Last `width` characters of width "0"s followed by the trimmed text.
std::string ZeroPad(std::string_view text, int width);

// Decimal digits grouped by three with blanks: 1234567 -> "1 234 567".
std::string GroupDigits(std::int32_t number);

enum class SkipEmpty { No, Yes };
// Splits at every delimiter; a delimiter at the very end gives no final
// empty part, one at the start or two in a row give an empty part.
std::vector<std::string> SplitText(std::string_view text, char delimiter, SkipEmpty skip = SkipEmpty::No);

// The value of an edit control as the platform's variant conversion gives it.
using Variant = std::variant<std::monostate, std::string, std::int64_t, double, bool>;
std::string VariantText(const Variant& value);

// Removes leading and trailing blanks and control characters.
std::string Trim(std::string_view text);

// Case folding of UTF-8 text, Latin and Cyrillic letters included.
std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

// printf-like formatting with "%s" and "%d" placeholders ("%%" is a percent
// sign), as the system's message texts use it. Missing arguments format as
// empty text; extra arguments are ignored.
using FmtArg = std::variant<std::string, std::int64_t>;
std::string Format(std::string_view format, std::initializer_list<FmtArg> args);

// The character at text[pos] decoded from UTF-8; pos moves past it. A
// malformed sequence gives nullopt and pos moves by one byte.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace orv
