#pragma once
// Code page 1251: the single-byte encoding of the package records, the
// message catalogues and the XML packets declared "windows-1251".
#include <string>
#include <string_view>

namespace orv {

std::string Cp1251ToUtf8(std::string_view bytes);
// Characters that code page 1251 cannot hold become '?'.
std::string Utf8ToCp1251(std::string_view text);

}  // namespace orv
