#pragma once
// Small real programs for tests of replacing and starting files: a script
// that notes the arguments it was started with, and the file that holds them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orv::test {

// Writes an executable script at path that, when started, writes its
// arguments (one a line) to StartedNote(path). The note appears whole: it
// is written beside and renamed into place. Under Wine the Windows build's
// tests start it too: Wine runs it as a program of the host system.
inline void WriteRecordingProgram(const std::filesystem::path& path, const std::string& tag = "new") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "#!/bin/sh\n# " << tag << "\nprintf '%s\\n' \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0.started\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

inline std::filesystem::path StartedNote(const std::filesystem::path& program) {
    return program.string() + ".started";
}

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orv::test
