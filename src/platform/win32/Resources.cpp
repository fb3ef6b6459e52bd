// On Windows the resource compiler puts the program's resources into its
// resource section, where Windows tools see them and where they are read
// back through the loader, as any Windows program's resources are.
#include <windows.h>
// windows.h names its own FindResource as a macro; this file defines the
// layer's function of that name.
#undef FindResource

#include "platform/Resources.h"

#include <string>

namespace orv::platform {

namespace {

// Resource names and types are ASCII; the loader compares them ignoring
// case, as the resource compiler stores them in capitals.
std::wstring AsciiWide(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace

std::optional<std::string_view> FindResource(std::string_view name, std::string_view type) {
    // The program's own file: the resources are built into the executable,
    // never into a library it loads.
    const HMODULE program = ::GetModuleHandleW(nullptr);
    const HRSRC found = ::FindResourceW(program, AsciiWide(name).c_str(), AsciiWide(type).c_str());
    if (!found) return std::nullopt;
    const HGLOBAL loaded = ::LoadResource(program, found);
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (!bytes) return std::nullopt;
    // The data stays mapped with the program's image until it ends.
    return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(program, found));
}

}  // namespace orv::platform
