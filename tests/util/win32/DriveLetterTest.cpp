// Where folders are separated by "\", a folder name of one letter is a
// drive: the file utilities take it for the drive's root, never for a
// folder of that name in the current folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Process.h"
#include "util/FileCtrlUtils.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

TEST(DriveLetterTest, OneLetterIsTheRootOfThatDrive) {
    const fs::path dir = fs::temp_directory_path() / ("orv-drive-" + std::to_string(platform::CurrentProcessId()));
    const std::string letter = dir.string().substr(0, 1);
    ASSERT_EQ(dir.string().substr(1, 2), ":\\") << dir.string();
    const std::string name = "orv-drive-" + std::to_string(platform::CurrentProcessId()) + ".tmp";
    const fs::path inRoot = fs::path(letter + ":\\") / name;
    if (!std::ofstream(inRoot).is_open()) GTEST_SKIP() << "the root of drive " << letter << " is not writable here";
    // A folder named like the drive, holding a file of the same name, in
    // the current folder.
    fs::create_directories(dir / letter);
    std::ofstream(dir / letter / name) << "x";
    const fs::path before = fs::current_path();
    fs::current_path(dir);

    EXPECT_EQ(ListFiles(letter, name, WithFolder::Yes), std::vector<std::string>{letter + ":\\" + name});
    DeleteFiles(letter, name);
    EXPECT_FALSE(fs::exists(inRoot));
    EXPECT_TRUE(fs::exists(dir / letter / name));
    // With its separator the same letter is that folder, relative again.
    EXPECT_EQ(ListFiles(letter + "\\", name, WithFolder::No), std::vector<std::string>{name});

    fs::current_path(before);
    std::error_code ec;
    fs::remove(inRoot, ec);
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace orv
