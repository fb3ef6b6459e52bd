#pragma once
// Files for the tests of the Windows platform layer.
#include "common/TempEnvironment.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace orv::test {

// Writes a file below the environment's root. Paths are built from UTF-8
// text as paths, never as narrow strings, which Windows would read in its
// ANSI code page.
inline std::filesystem::path Write(const TempEnvironment& env, const std::filesystem::path& sub,
                                   const std::string& content = "x") {
    const std::filesystem::path path = env.Root() / sub;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

}  // namespace orv::test
