#pragma once
#include <filesystem>
#include <memory>
#include <string>

namespace orv::platform {

// A loaded shared library; unloaded when the object is destroyed.
class Library {
public:
    static std::unique_ptr<Library> Load(const std::filesystem::path& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Address of an exported symbol, nullptr when absent.
    void* Symbol(const std::string& name) const;

private:
    explicit Library(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace orv::platform
