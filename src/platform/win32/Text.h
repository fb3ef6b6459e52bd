#pragma once
// The part of the Windows implementation that the back-ends bound to a
// library of Windows (the view in gui/win32/, the HTTP client in
// net/winhttp/) use as well: text as the system takes it. Everything else of
// this folder stays behind Internal.h.
#include <string>
#include <string_view>

namespace orv::platform::win32 {

// Text crosses into the system as UTF-16 and comes back as UTF-8; the ANSI
// code page, which path::string() and the A functions would use, never
// takes part.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// The value of an environment variable as UTF-8; empty when unset.
std::string Env(const wchar_t* name);

}  // namespace orv::platform::win32
