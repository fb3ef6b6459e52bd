#include "platform/Library.h"

#include "Internal.h"

#include <cstdint>
#include <system_error>

namespace orv::platform {

std::unique_ptr<Library> Library::Load(const std::filesystem::path& path) {
    // A path without a folder would make Windows search its library folders;
    // the caller always means the file it names. Its own folder comes first
    // for the libraries it needs in turn.
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(path, ec);
    if (ec) return nullptr;
    HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return nullptr;
    return std::unique_ptr<Library>(new Library(module));
}

Library::~Library() {
    ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Library::Symbol(const std::string& name) const {
    // An exported function's address, handed on as a plain pointer, as
    // dlsym gives it.
    const FARPROC proc = ::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str());
    return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(proc));
}

}  // namespace orv::platform
