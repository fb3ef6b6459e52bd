// A tiny run of the placing benchmark, so that it keeps working between the
// real runs of scripts/bench.
#include <gtest/gtest.h>

#include <cstdlib>

#include "PackageFixtures.h"

namespace orv::test {
namespace {

class PlaceBenchTest : public PackageTest {};

TEST_F(PlaceBenchTest, SmokeRunPrintsRatioAndMemory) {
    if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "the benchmark measures memory with /usr/bin/time";
    const std::string cmd = "'" ORV_BIN_DIR "/place_bench' --smoke --work '" + (dir_ / "work").string() + "' >'" +
                            (dir_ / "out.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadBytes(dir_ / "out.txt");
    const std::string out = ReadBytes(dir_ / "out.txt");
    EXPECT_NE(out.find("wall-time ratio placing / tar: "), std::string::npos) << out;
    EXPECT_NE(out.find("wall-time ratio install / tar: "), std::string::npos) << out;
    EXPECT_NE(out.find("peak RSS growth with a 2x larger payload"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "work"));
}

}  // namespace
}  // namespace orv::test
