#pragma once
// Small real programs for tests of replacing and starting files: a program
// that notes the arguments it was started with, and the file that holds them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orv::test {

// Puts a copy of the test program ORV_RECORDER at path that, when started,
// writes its arguments (one a line) to StartedNote(path); the note appears
// whole. The tag is appended to the copy, so that two copies (an old and a
// new one) differ in their bytes and still run alike.
inline void WriteRecordingProgram(const std::filesystem::path& path, const std::string& tag = "new") {
    namespace fs = std::filesystem;
    fs::create_directories(path.parent_path());
    fs::remove(path);
    fs::copy_file(ORV_RECORDER, path);
    std::ofstream(path, std::ios::binary | std::ios::app) << "\n# " << tag << "\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

inline std::filesystem::path StartedNote(const std::filesystem::path& program) {
    std::filesystem::path note = program;
    note += ".started";
    return note;
}

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orv::test
