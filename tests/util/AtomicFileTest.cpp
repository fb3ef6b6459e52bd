#include "util/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/TempEnvironment.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Runnable(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Whether files here keep their execute bits; Windows keeps none.
bool HasExecuteBits(const fs::path& folder) {
    const fs::path probe = folder / "mode-probe";
    std::ofstream(probe) << "";
    fs::permissions(probe, fs::perms::owner_all);
    const bool kept = Runnable(probe);
    fs::remove(probe);
    return kept;
}

// A writer's pieces, small and large, reach the file in order, and whether
// the file is a program is told from its first bytes however they were
// written: split over several writes, or filled in last by going back to
// the start, as the writer of a package set fills in its directory.
TEST(AtomicFileTest, WritesEveryPieceAndTellsAProgramByItsFirstBytes) {
    struct Piece {
        std::string bytes;
        long at = -1;  // where it goes; -1 after the piece before
    };
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::string expected;
        bool program;
    };
    const std::string large(200 * 1024, 'x');
    const std::string buffer(64 * 1024, 'y');
    const Case cases[] = {
        {"a line split over two writes", {{"#"}, {"!/bin/sh\n"}}, "#!/bin/sh\n", true},
        {"the magic in one byte at a time",
         {{"\x7f"}, {"E"}, {"L"}, {"F"}, {large}},
         "\x7f"
         "ELF" +
             large,
         true},
        {"a large first piece", {{"#!" + large}}, "#!" + large, true},
        {"a piece as large as the buffer, then one byte", {{buffer}, {"z"}}, buffer + "z", false},
        {"text", {{"plain"}, {large}}, "plain" + large, false},
        {"the start filled in last", {{"....tail"}, {"#!/b", 0}}, "#!/btail", true},
        {"a program's start overwritten",
         {{"\x7f"
           "ELF" +
           large},
          {"text", 0}},
         "text" + large,
         false},
        {"nothing", {}, "", false},
    };
    test::TempEnvironment env;
    const fs::path folder = env.Root() / "out";
    fs::create_directories(folder);
    const bool bits = HasExecuteBits(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = folder / "file";
        ASSERT_TRUE(WriteFileReplacing(platform::PathText(target), [&](std::ostream& out) {
            for (const Piece& p : c.pieces) {
                if (p.at >= 0) out.seekp(p.at);
                out.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
            }
            return static_cast<bool>(out);
        }));
        EXPECT_EQ(ReadAll(target), c.expected);
        if (bits) {
            EXPECT_EQ(Runnable(target), c.program);
        }
        // Nothing is left beside the file.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
        fs::remove(target);
    }
}

}  // namespace
}  // namespace orv
