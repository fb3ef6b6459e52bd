#pragma once
// Small real programs for tests of replacing and starting files: a program
// that notes the arguments it was started with, and the file that holds them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "e2e/Wait.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"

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

// Keeps the recording program at path in use, as this system counts one,
// until the result goes. Where a lock holds a file (Windows) that is a lock
// of this process; where a file is renamed over whoever holds it, a lock
// holds nothing, and only the program running from its file does.
inline std::shared_ptr<void> HoldInUse(const std::filesystem::path& path) {
    if (std::filesystem::path::preferred_separator != '/') return platform::FileLock::Acquire(path);
    auto running =
        std::make_shared<platform::ChildProcess>(path, std::vector<std::string>{"/hold"}, std::vector<std::string>{});
    if (!running->Started() || !WaitUntil([&] { return platform::IsFileInUse(path); })) return nullptr;
    return running;
}

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orv::test
