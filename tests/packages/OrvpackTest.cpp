// Runs the real orvpack program on real files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "PackageFixtures.h"
#include "packages/Inflate.h"

namespace orv::test {
namespace {

class OrvpackTest : public PackageTest {
protected:
    struct Result {
        int code;
        std::string out;
        std::string err;
    };
    Result Run(const std::string& args) {
        const std::string cmd = std::string("cd '") + dir_.string() + "' && '" ORV_BIN_DIR "/orvpack' " + args + " >'" +
                                (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "'";
        const int status = std::system(cmd.c_str());
        Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(dir_ / "stdout"), ReadBytes(dir_ / "stderr")};
        fs::remove(dir_ / "stdout");
        fs::remove(dir_ / "stderr");
        return r;
    }
};

TEST_F(OrvpackTest, BuildListVerifyExtractRoundTrip) {
    fs::create_directories(Path("files/sub dir"));
    const std::string big = SampleText(700000, 3);
    WriteBytes(Path("files/orvana.exe"), big);
    WriteBytes(Path("files/sub dir/Довідка.txt"), "довідка");
    WriteBytes(Path("files/orvana.dbs"), "<packet/>");
    fs::copy_file(ORV_TEST_DATA "/pe/version_uk.exe", Path("files/orvsetup.exe"));
    WriteBytes(Path("set.manifest"),
               "# test set\n"
               "\n"
               "97 files/orvana.dbs\n"
               "10 files/orvana.exe version=4.2.0.17 compress\n"
               "30 \"files/sub dir/Довідка.txt\" store\n"
               "   8   files/orvsetup.exe   name=orvsetup.exe\n"
               "30 files/orvana.dbs name=copy.dbs version=none store\n");
    const Result build = Run("build set.manifest -o out/set.inst");
    ASSERT_NE(build.code, 0);  // the output folder does not exist
    EXPECT_NE(build.err.find("out/set.inst"), std::string::npos) << build.err;
    fs::create_directories(Path("out"));
    ASSERT_EQ(Run("build set.manifest -o out/set.inst").code, 0);

    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("out/set.inst").string()));
    ASSERT_EQ(set.Count(), 5u);
    EXPECT_EQ(set[0].Name(), "orvsetup.exe");
    EXPECT_EQ(set[0].Version(), "000030000100004");  // from the file's version table
    EXPECT_EQ(set[0].Build(), "0000000159");
    EXPECT_EQ(set[1].Version(), "000040000200000");
    EXPECT_EQ(set[1].Record.Compressed, 1);
    EXPECT_EQ(set[2].Name(), "copy.dbs");
    EXPECT_EQ(set[2].Version(), "");
    EXPECT_EQ(set[2].Record.Compressed, 0);
    EXPECT_EQ(set[3].Name(), "Довідка.txt");
    EXPECT_EQ(set[4].Record.Kind, 97);

    const Result list = Run("list out/set.inst");
    EXPECT_EQ(list.code, 0);
    for (const char* text : {"Kind        10", "Name        Довідка.txt", "Build       0000000017", "Compressed  0",
                             "Marked      0", "FileSize    700000", "Offset      709", "Reserved    all zero"})
        EXPECT_NE(list.out.find(text), std::string::npos) << text << "\n" << list.out;

    EXPECT_EQ(Run("verify out/set.inst").code, 0);
    const Result extract = Run("extract out/set.inst x");
    EXPECT_EQ(extract.code, 0) << extract.err;
    EXPECT_TRUE(ReadBytes(Path("x/orvana.exe")) == big);
    EXPECT_EQ(ReadBytes(Path("x/Довідка.txt")), "довідка");
    EXPECT_EQ(ReadBytes(Path("x/orvsetup.exe")), ReadBytes(ORV_TEST_DATA "/pe/version_uk.exe"));
    EXPECT_EQ(Entries(Path("x")), (std::vector<std::string>{"copy.dbs", "orvana.dbs", "orvana.exe", "orvsetup.exe", "Довідка.txt"}));
}

TEST_F(OrvpackTest, BinStandsForTheFolderOfTheTool) {
    fs::create_directories(Path("demo"));
    WriteBytes(Path("demo/m.manifest"), "10 {bin}/orvpack name=orvana.exe\n");
    ASSERT_EQ(Run("build demo/m.manifest -o s.inst").code, 0);
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
    ASSERT_EQ(set.Count(), 1u);
    EXPECT_EQ(set[0].Version(), "000040000200000");
    EXPECT_TRUE(set[0].Payload() == ReadBytes(ORV_BIN_DIR "/orvpack"));
}

TEST_F(OrvpackTest, BadManifestsAndArgumentsAreExplained) {
    WriteBytes(Path("a.txt"), "a");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"30 a.txt zip\n", "m.manifest:1: unknown option 'zip'"},
        {"# c\nx30 a.txt\n", "m.manifest:2: the kind 'x30' is not a whole number"},
        {"30 b.txt\n", "m.manifest:1: no file"},
        {"30\n", "m.manifest:1: expected KIND FILE"},
        {"30 a.txt version=1.x\n", "the version '1.x'"},
        {"30 a.txt name=../a.txt\n", "'../a.txt': the name would leave its folder"},
        {"30 a.txt name=" + std::string(32, 'n') + "\n", "longer than 31 characters"},
        {"30 \"a.txt\n", "unterminated quote"},
    };
    for (const auto& [manifest, message] : cases) {
        SCOPED_TRACE(manifest);
        WriteBytes(Path("m.manifest"), manifest);
        const Result r = Run("build m.manifest -o s.inst");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(Path("s.inst")));
    }
    for (const std::string args : {"", "build m.manifest", "list", "extract s.inst", "frobnicate s.inst"})
        EXPECT_EQ(Run(args).code, 2) << args;
    EXPECT_EQ(Run("list missing.inst").code, 1);
}

TEST_F(OrvpackTest, VerifyAndExtractReportDamagedSets) {
    const std::string text = SampleText(50000);
    const std::string zlib = DeflateBytes(text);
    const std::uint32_t at = 4 + 3 * 141;
    TPackageRecord ok = Record(30, "ok.txt", at, static_cast<std::int32_t>(zlib.size()), 1);
    ok.FileSize = static_cast<std::uint32_t>(text.size());
    TPackageRecord cut = Record(30, "cut.txt", at, static_cast<std::int32_t>(zlib.size() / 2), 1);
    cut.FileSize = ok.FileSize;
    TPackageRecord beyond = Record(40, "beyond.txt", at, 1 << 30);
    WriteBytes(Path("bad.inst"), RawSet(3, {ok, cut, beyond}, zlib));
    const Result verify = Run("verify bad.inst");
    EXPECT_EQ(verify.code, 1);
    EXPECT_NE(verify.err.find("'cut.txt' (kind 30): the payload is not a complete zlib stream"), std::string::npos) << verify.err;
    EXPECT_NE(verify.err.find("'beyond.txt' (kind 40): the payload lies beyond the end of the file"), std::string::npos);
    EXPECT_EQ(verify.err.find("ok.txt"), std::string::npos);

    const Result extract = Run("extract bad.inst x");
    EXPECT_EQ(extract.code, 1);
    EXPECT_NE(extract.err.find("cut.txt"), std::string::npos) << extract.err;
    EXPECT_EQ(Entries(Path("x")), std::vector<std::string>{});  // cut.txt sorts first

    WriteBytes(Path("short.inst"), Int32(3) + std::string(100, '\0'));
    const Result shortSet = Run("verify short.inst");
    EXPECT_EQ(shortSet.code, 1);
    EXPECT_NE(shortSet.err.find("Cannot read 423 bytes form file"), std::string::npos) << shortSet.err;
}

}  // namespace
}  // namespace orv::test
