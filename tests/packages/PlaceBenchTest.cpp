// Tiny runs of the benchmarks, so that they keep working between the real
// runs of scripts/bench.
#include <gtest/gtest.h>

#include <cstdlib>

#include "PackageFixtures.h"

namespace orv::test {
namespace {

class BenchSmokeTest : public PackageTest {};

TEST_F(BenchSmokeTest, SmokeRunsPrintRatiosAndMemory) {
    if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "the benchmarks measure memory with /usr/bin/time";
    if (!fs::exists(ORV_BIN_DIR "/orvsetup"))
        GTEST_SKIP() << "the benchmarks time the wizard, which this build does not make";
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"place_bench",
         {"wall-time ratio placing / tar: ", "wall-time ratio install / tar: ",
          "peak RSS growth with a 2x larger payload"}},
        // curl asks on one connection; the update on those of its read-ahead.
        {"fetch_bench", {"wall-time ratio update / curl: ", "update over loopback: ", "requests on 1 connection(s)\nplacing"}},
    };
    for (const auto& [program, expected] : cases) {
        SCOPED_TRACE(program);
        const std::string cmd = "'" ORV_BIN_DIR "/" + program + "' --smoke --work '" + (dir_ / "work").string() +
                                "' >'" + (dir_ / "out.txt").string() + "' 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadBytes(dir_ / "out.txt");
        const std::string out = ReadBytes(dir_ / "out.txt");
        for (const std::string& text : expected) EXPECT_NE(out.find(text), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(dir_ / "work"));
    }
}

}  // namespace
}  // namespace orv::test
