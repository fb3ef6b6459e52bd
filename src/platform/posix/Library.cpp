#include "platform/Library.h"

#include <dlfcn.h>

namespace orv::platform {

std::unique_ptr<Library> Library::Load(const std::filesystem::path& path) {
    // A path without a folder would make dlopen search the system's library
    // folders; the caller always means the file it names.
    const std::string file = path.has_parent_path() ? path.string() : "./" + path.string();
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    return std::unique_ptr<Library>(new Library(handle));
}

Library::~Library() {
    ::dlclose(handle_);
}

void* Library::Symbol(const std::string& name) const {
    return ::dlsym(handle_, name.c_str());
}

}  // namespace orv::platform
