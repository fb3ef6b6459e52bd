#pragma once
// Helpers for the fuzz targets. Readers of files are fed through a real
// file: each target process writes its inputs into a folder of its own
// inside the temporary folder, which it removes again when it ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/Process.h"

namespace orv::fuzz {

inline const std::filesystem::path& ScratchFolder() {
    struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("orv-fuzz-" + std::to_string(platform::CurrentProcessId()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

// The path of name in the scratch folder, with no file there. Each input is
// written as a new file: truncating one and writing it again makes some
// file systems flush it to disk, and replacing a file syncs it, both slow
// over many thousand runs.
inline std::string FreshPath(const char* name) {
    const std::filesystem::path path = ScratchFolder() / name;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return path.string();
}

// Writes the input as the file name in the scratch folder; returns its path.
inline std::string InputFile(const char* name, const std::uint8_t* data, std::size_t size) {
    const std::string path = FreshPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A property of the code under test that does not hold: reported like a
// crash, so that the fuzzer keeps the input.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace orv::fuzz
