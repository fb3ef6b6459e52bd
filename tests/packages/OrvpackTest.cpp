// Runs the real orvpack program on real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "PackageFixtures.h"
#include "packages/Inflate.h"

namespace orv::test {
namespace {

// Each test writes its input into dir_, starts the program there through Run, and judges it by its
// exit code, the text it prints and the files it leaves. Relative paths in args therefore resolve
// against dir_.
class OrvpackTest : public PackageTest {
protected:
    struct Result {
        // The program's exit status, or -1 when the shell did not exit normally. The tests expect
        // 0 for success, 1 for refused input or a damaged set, and 2 for a wrong command line.
        int code;
        std::string out;
        std::string err;
    };
    // Runs orvpack with args in the test's folder; shell commands in before
    // run first (limits for the program, say).
    Result Run(const std::string& args, const std::string& before = {}) {
        // The shell parses this whole string. args and before go in unquoted, so a path with a
        // space must bring its own quotes, and before must end in a separator such as "; ". The
        // redirections bind to orvpack alone, so nothing that before prints is captured.
        const std::string cmd = std::string("cd '") + dir_.string() + "' && " + before + "'" ORV_BIN_DIR "/orvpack' " +
                                args + " >'" + (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "'";
        const int status = std::system(cmd.c_str());
        // system returns a wait status, which the macros turn into an exit code. If a signal kills
        // orvpack, the result is -1 or, when the shell outlives it and reports the death, 128 plus
        // the signal number. A test can rely only on it not being 0.
        Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(dir_ / "stdout"), ReadBytes(dir_ / "stderr")};
        // Both capture files lie in dir_ beside the test's own files, so they go once their text
        // is in r.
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
    // Comment and blank lines are skipped, extra spaces are allowed, and quotes hold a path with a
    // space. A line without name= takes the last part of its path as the name, and one source may
    // appear twice under different names.
    WriteBytes(Path("set.manifest"),
               "# test set\n"
               "\n"
               "97 files/orvana.dbs\n"
               "20 files/orvana.exe version=4.2.0.17 compress\n"
               "30 \"files/sub dir/Довідка.txt\" store\n"
               "   8   files/orvsetup.exe   name=orvsetup.exe version=3.1.4.159\n"
               "30 files/orvana.dbs name=copy.dbs version=none store\n");
    const Result build = Run("build set.manifest -o out/set.inst");
    ASSERT_NE(build.code, 0);  // the output folder does not exist
    EXPECT_NE(build.err.find("out/set.inst"), std::string::npos) << build.err;
    fs::create_directories(Path("out"));
    ASSERT_EQ(Run("build set.manifest -o out/set.inst").code, 0);

    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("out/set.inst").string()));
    // The assertion must be fatal because the indexes below need five packages. The manifest lists
    // kinds 97, 20, 30, 8 and 30, but the set holds 8, 20, 30, 30 and 97: it is ordered by kind
    // and then by name, so copy.dbs comes before Довідка.txt although its line is later.
    ASSERT_EQ(set.Count(), 5u);
    EXPECT_EQ(set[0].Name(), "orvsetup.exe");
    // The first three numbers are each padded to five digits, so 3.1.4 becomes 00003 00001 00004.
    // The fourth, 159, goes into Build with ten digits.
    EXPECT_EQ(set[0].Version(), "000030000100004");  // from the file's version table
    EXPECT_EQ(set[0].Build(), "0000000159");
    EXPECT_EQ(set[1].Version(), "000040000200000");
    EXPECT_EQ(set[1].Record.Compressed, 1);
    EXPECT_EQ(set[2].Name(), "copy.dbs");
    EXPECT_EQ(set[2].Version(), "");
    EXPECT_EQ(set[2].Record.Compressed, 0);
    EXPECT_EQ(set[3].Name(), "Довідка.txt");
    EXPECT_EQ(Field(set[4].Record.Kind), 97);

    const Result list = Run("list out/set.inst");
    EXPECT_EQ(list.code, 0);
    // Each text is sought anywhere in the listing, not under a certain package. Offset 709 is
    // where the first payload starts: a 4-byte count and five records of 141 bytes, 4 + 5 * 141.
    for (const char* text : {"Kind        20", "Name        Довідка.txt", "Build       0000000017", "Compressed  0",
                             "Marked      0", "FileSize    700000", "Offset      709", "Reserved    all zero"})
        EXPECT_NE(list.out.find(text), std::string::npos) << text << "\n" << list.out;

    EXPECT_EQ(Run("verify out/set.inst").code, 0);
    const Result extract = Run("extract out/set.inst x");
    EXPECT_EQ(extract.code, 0) << extract.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 700000-byte strings.
    EXPECT_TRUE(ReadBytes(Path("x/orvana.exe")) == big);
    EXPECT_EQ(ReadBytes(Path("x/Довідка.txt")), "довідка");
    EXPECT_EQ(ReadBytes(Path("x/orvsetup.exe")), ReadBytes(ORV_TEST_DATA "/pe/version_uk.exe"));
    // The exact list also shows that packages land flat in x: the folder "sub dir" of the source
    // is not recreated.
    EXPECT_EQ(Entries(Path("x")),
              (std::vector<std::string>{"copy.dbs", "orvana.dbs", "orvana.exe", "orvsetup.exe", "Довідка.txt"}));
}

TEST_F(OrvpackTest, BinStandsForTheFolderOfTheTool) {
    fs::create_directories(Path("demo"));
    WriteBytes(Path("demo/m.manifest"), "10 {bin}/orvpack name=orvana.exe\n");
    ASSERT_EQ(Run("build demo/m.manifest -o s.inst").code, 0);
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
    ASSERT_EQ(set.Count(), 1u);
    // The manifest gives no version, so 4.2.0 comes out of the orvpack file itself. This value has
    // to change together with that program's version.
    EXPECT_EQ(set[0].Version(), "000040000200000");
    EXPECT_TRUE(PayloadOf(set[0]) == ReadBytes(ORV_BIN_DIR "/orvpack"));
}

TEST_F(OrvpackTest, BadManifestsAndArgumentsAreExplained) {
    WriteBytes(Path("a.txt"), "a");
    fs::copy_file(ORV_TEST_DATA "/pe/version_uk.exe", Path("v.exe"));
    // Pairs of a whole manifest and a part of the message it must cause. Line numbers in messages
    // count from 1 and include comment lines, so the bad second line after "# c" is reported as
    // m.manifest:2. The name of 32 letters is one over the limit of 31.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"30 a.txt zip\n", "m.manifest:1: unknown option 'zip'"},
        {"# c\nx30 a.txt\n", "m.manifest:2: the kind 'x30' is not a whole number"},
        {"30 b.txt\n", "m.manifest:1: no file"},
        {"30\n", "m.manifest:1: expected KIND FILE"},
        {"30 a.txt version=1.x\n", "the version '1.x'"},
        // The wizard and the main program carry their version in the file.
        {"8 v.exe version=3.1.4.160\n",
         "m.manifest:1: the version of kind 8 must be the file's own FileVersion (3.1.4.159)"},
        {"10 v.exe version=none\n", "the version of kind 10 must be the file's own FileVersion (3.1.4.159)"},
        {"10 a.txt version=1.0.0.1\n", "the version of kind 10 must be the file's own FileVersion (none)"},
        {"30 a.txt name=../a.txt\n", "'../a.txt': the name would leave its folder"},
        {"30 a.txt name=.orvsetup-journal\\journal\n",
         "'.orvsetup-journal\\journal': the name is one the wizard keeps for its own files"},
        {"30 a.txt name=" + std::string(32, 'n') + "\n", "longer than 31 characters"},
        {"30 \"a.txt\n", "unterminated quote"},
    };
    for (const auto& [manifest, message] : cases) {
        SCOPED_TRACE(manifest);
        WriteBytes(Path("m.manifest"), manifest);
        const Result r = Run("build m.manifest -o s.inst");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        // No case may leave a set behind. As s.inst is never removed between cases, a file written
        // by one of them would fail the later ones too.
        EXPECT_FALSE(fs::exists(Path("s.inst")));
    }
    // Wrong command lines give 2, not 1: no command, build without -o, list without a set, extract
    // without a folder, and an unknown command. A well-formed command on a file that is not there
    // gives 1, as the last check shows.
    for (const std::string args : {"", "build m.manifest", "list", "extract s.inst", "frobnicate s.inst"})
        EXPECT_EQ(Run(args).code, 2) << args;
    EXPECT_EQ(Run("list missing.inst").code, 1);
}

TEST_F(OrvpackTest, VerifyAndExtractReportDamagedSets) {
    const std::string text = SampleText(50000);
    const std::string zlib = DeflateBytes(text);
    // Offset of the first byte after the count and two records, 4 + 2 * 141 = 286. Both records
    // point at this one payload.
    const std::uint32_t at = 4 + 2 * 141;
    PackageRecord ok = Record(30, "ok.txt", at, static_cast<std::int32_t>(zlib.size()), 1);
    ok.FileSize = static_cast<std::uint32_t>(text.size());
    // This record covers only the first half of the shared zlib stream but still claims the full
    // 50000 bytes, so it lies within the file and fails only when it is unpacked.
    PackageRecord cut = Record(30, "cut.txt", at, static_cast<std::int32_t>(zlib.size() / 2), 1);
    cut.FileSize = ok.FileSize;
    WriteBytes(Path("cut.inst"), RawSet(2, {ok, cut}, zlib));
    const Result verify = Run("verify cut.inst");
    EXPECT_EQ(verify.code, 1);
    EXPECT_NE(verify.err.find("'cut.txt' (kind 30): the payload is not a complete zlib stream"), std::string::npos)
        << verify.err;
    // The intact package must not be named, although it shares its first bytes with the damaged
    // one.
    EXPECT_EQ(verify.err.find("ok.txt"), std::string::npos);
    const Result extract = Run("extract cut.inst x");
    EXPECT_EQ(extract.code, 1);
    EXPECT_NE(extract.err.find("cut.txt"), std::string::npos) << extract.err;
    // The set holds ok.txt first, but extract goes by name and stops at the damaged package, so
    // ok.txt is not reached.
    EXPECT_EQ(Entries(Path("x")), std::vector<std::string>{});  // cut.txt sorts first

    // Damage that both commands find; extract then writes nothing at all.
    const auto with = [&](const std::function<void(PackageRecord&)>& damage) {
        PackageRecord r = ok;
        damage(r);
        return std::vector<PackageRecord>{ok, r};
    };
    PackageRecord other = ok;
    // Differs from ok.txt only in case, and still counts as the same name.
    SetRecordText(other.Name, "OK.TXT", 31);
    const std::vector<std::tuple<std::string, std::vector<PackageRecord>, std::string>> cases{
        {"beyond", with([](PackageRecord& r) {
             SetRecordText(r.Name, "beyond.txt", 31);
             // 1 GiB fits the signed size field but reaches far past the end of this small file.
             r.Size = 1 << 30;
         }),
         "'beyond.txt' (kind 30): the payload lies beyond the end of the file"},
        {"smaller", with([](PackageRecord& r) {
             SetRecordText(r.Name, "b.txt", 31);
             // The stream still unpacks to 50000 bytes while the record now claims 49999. The next
             // case claims 50001, so a difference of one byte is caught in both directions.
             r.FileSize -= 1;
         }),
         "'b.txt' (kind 30): Пакет 'b.txt' (вид 30) пошкоджено: розпаковані дані не мають розміру 49999 байт"},
        {"larger", with([](PackageRecord& r) {
             SetRecordText(r.Name, "b.txt", 31);
             r.FileSize += 1;
         }),
         "'b.txt' (kind 30): Пакет 'b.txt' (вид 30) пошкоджено: розпаковані дані не мають розміру 50001 байт"},
        {"flag", with([](PackageRecord& r) {
             SetRecordText(r.Name, "b.txt", 31);
             r.Compressed = 2;
         }),
         "'b.txt' (kind 30): the compressed flag is 2, neither 0 nor 1"},
        {"same name", {ok, other}, "'OK.TXT' (kind 30): another package has the same name"},
        {"the wizard's name", with([](PackageRecord& r) { SetRecordText(r.Name, "Orvana.ini", 31); }),
         "'Orvana.ini' (kind 30): the name is one the wizard keeps for its own files"},
    };
    for (const auto& [what, records, message] : cases) {
        SCOPED_TRACE(what);
        WriteBytes(Path("bad.inst"), RawSet(2, records, zlib));
        // Every case extracts into the same folder y, so a file that slipped out in one case would
        // also show up in those after it.
        for (const std::string command : {"verify bad.inst", "extract bad.inst y"}) {
            const Result r = Run(command);
            EXPECT_EQ(r.code, 1) << command;
            EXPECT_NE(r.err.find(message), std::string::npos) << command << "\n" << r.err;
        }
        // ok.txt sorts after the damaged ones of size and flag, and the
        // checks of the records come before any writing.
        EXPECT_EQ(Entries(Path("y")), std::vector<std::string>{});
    }

    // A count of 3 promises 3 * 141 = 423 bytes of records, but only 100 bytes follow it.
    WriteBytes(Path("short.inst"), Int32(3) + std::string(100, '\0'));
    const Result shortSet = Run("verify short.inst");
    EXPECT_EQ(shortSet.code, 1);
    EXPECT_NE(shortSet.err.find("Cannot read 423 bytes form file"), std::string::npos) << shortSet.err;
}

TEST_F(OrvpackTest, NamesWithControlCharactersAreShownEscapedAndNeverPlaced) {
    // Pairs of a raw name and the form in which it must be shown. Control bytes become \x and two
    // hex digits, while printable characters that file names may not hold are shown as they are.
    // Both groups are refused when a file would be written.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a\x1b]0;owned\x07.txt", "a\\x1b]0;owned\\x07.txt"},
        {"line\nbreak.txt", "line\\x0abreak.txt"},
        {"tab\t.txt", "tab\\x09.txt"},
        {"what?.txt", "what?.txt"},
        {"a<b>.txt", "a<b>.txt"},
        {"c:d.txt", "c:d.txt"},
        {"pipe|.txt", "pipe|.txt"},
        {"star*.txt", "star*.txt"},
        {"quote\".txt", "quote\".txt"},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(shown);
        PackageRecord r = Record(30, "", 4 + 141, 4);
        r.FileSize = 4;
        // Copies the raw bytes, control characters included, straight into the record. The names
        // here are all shorter than the 31 characters a name may have.
        std::memcpy(r.Name, name.data(), name.size());
        WriteBytes(Path("s.inst"), RawSet(1, {r}, "evil"));
        const Result list = Run("list s.inst");
        EXPECT_EQ(list.code, 0);
        // The newline after the name matters: for "line\nbreak.txt" it proves that the name stayed
        // on one line of the listing.
        EXPECT_NE(list.out.find("Name        " + shown + "\n"), std::string::npos) << list.out;
        for (const Result& result : {list, Run("verify s.inst"), Run("extract s.inst x")}) {
            // Newline is left out of this search because the output has line ends of its own.
            EXPECT_EQ(result.out.find_first_of("\x1b\x07\t"), std::string::npos);
            EXPECT_EQ(result.err.find_first_of("\x1b\x07\t"), std::string::npos);
        }
        const Result extract = Run("extract s.inst x");
        EXPECT_EQ(extract.code, 1);
        EXPECT_NE(extract.err.find("'" + shown + "' (kind 30): the name holds a character that no file name may hold"),
                  std::string::npos)
            << extract.err;
        EXPECT_EQ(Entries(Path("x")), std::vector<std::string>{});

        // The library refuses to place it too, and the builder to write it.
        TORVPackages set;
        ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
        EXPECT_FALSE(set[0].PlaceInto(Path("x").string()));
        EXPECT_EQ(Entries(Path("x")), std::vector<std::string>{});
        PackageInput input;
        input.Kind = 30;
        input.Name = name;
        // The source is a file that exists, so the exception cannot come from a missing input.
        input.SourcePath = Path("s.inst").string();
        EXPECT_THROW(WritePackageSet(Path("new.inst").string(), {input}), std::runtime_error);
    }
}

TEST_F(OrvpackTest, AnExtractionInterruptedMidFileLeavesNothingBehind) {
    const std::string big = SampleText(1 << 20, 5);
    const auto set =
        BuildSet("s.inst", {{30, "a.txt", "small", Storage::Stored}, {30, "big.txt", big, Storage::Compressed}});
    // The shell's file-size limit stops orvpack with SIGXFSZ once big.txt
    // has grown past 64 KiB: a real interruption in the middle of a file.
    const Result r = Run("extract s.inst x", "ulimit -c 0; ulimit -f 64; ");
    EXPECT_NE(r.code, 0);
    // a.txt was finished before the limit struck and stays. The signal's default action runs no
    // destructors, so big.txt may not depend on clean-up code to vanish: its unfinished data must
    // not be visible in x under any name.
    EXPECT_EQ(Entries(Path("x")), std::vector<std::string>{"a.txt"});
    // Without the limit the same command completes, and the a.txt left from the first run does not
    // stop it.
    ASSERT_EQ(Run("extract s.inst x").code, 0);
    EXPECT_EQ(Entries(Path("x")), (std::vector<std::string>{"a.txt", "big.txt"}));
}

TEST_F(OrvpackTest, ExtractRefusesASetLargerThanTheFreeSpaceBeforeWriting) {
    // A shared-payload bomb: a few kilobytes that ten thousand records share,
    // each claiming a file of 4 GiB, 40 TB in all.
    const std::string zlib = DeflateBytes("tiny");
    const std::uint32_t at = 4 + 10000 * 141;
    std::vector<PackageRecord> records;
    for (int i = 0; i < 10000; ++i) {
        // The names f0 to f9999 all differ, so the check for equal names passes and the total size
        // is what gets the set refused.
        records.push_back(Record(30, "f" + std::to_string(i), at, static_cast<std::int32_t>(zlib.size()), 1));
        records.back().FileSize = UINT32_MAX;
    }
    WriteBytes(Path("bomb.inst"), RawSet(10000, records, zlib));
    const Result r = Run("extract bomb.inst x");
    EXPECT_EQ(r.code, 1);
    // The sum of the claimed sizes, 10000 * 4294967295, which needs more than 32 bits. The payload
    // really unpacks to 4 bytes, so unpacking first would have ended in a size error instead of
    // this message.
    EXPECT_NE(r.err.find("the files need 42949672950000 bytes"), std::string::npos) << r.err;
    EXPECT_EQ(Entries(Path("x")), std::vector<std::string>{});
}

// Signing and checking sets, with the minisign tool as the judge of the
// files orvpack writes and as the maker of keys and signatures it must take.
class OrvpackSignTest : public OrvpackTest {
protected:
    const std::string demoKey_ = ORV_TEST_DATA "/../../demo/demo.key";
    const std::string demoPublic_ = ORV_TEST_DATA "/../../demo/demo.pub";

    void SetUp() override {
        // gtest calls only the most derived SetUp, so the inherited one has to be called here,
        // before the set is built.
        OrvpackTest::SetUp();
        BuildSet("set.inst", {{10, "orvana.exe", SampleText(20000, 5), Storage::Compressed},
                              {30, "readme.txt", "read me", Storage::Stored}});
    }
    // Returns the raw status of system, not an exit code: only a comparison with 0 has a meaning.
    // Output is thrown away, and a minisign that is not on the PATH also gives a value other than
    // 0.
    int Minisign(const std::string& args) {
        return std::system(("cd '" + dir_.string() + "' && minisign -q " + args + " >/dev/null 2>&1").c_str());
    }
};

TEST_F(OrvpackSignTest, MinisignAcceptsWhatSignWritesAndVerifyFindsAChangedPayload) {
    ASSERT_EQ(Run("sign set.inst -k '" + demoKey_ + "'").code, 0);
    EXPECT_EQ(Minisign("-Vm set.inst.sums -p '" + demoPublic_ + "'"), 0);
    // With -H minisign accepts only a signature over the digest of the list, so this pins down
    // which form sign writes.
    EXPECT_EQ(Minisign("-H -Vm set.inst.sums -p '" + demoPublic_ + "'"), 0);
    const Result good = Run("verify set.inst -p '" + demoPublic_ + "'");
    EXPECT_EQ(good.code, 0) << good.err;
    EXPECT_NE(good.out.find("signature and digests good"), std::string::npos);

    // The stored text is the last payload; one changed letter passes every
    // check but its digest.
    std::string bytes = ReadBytes(Path("set.inst"));
    // The text "read me" ends the file, so this turns its "m" into "E". Length and offsets stay
    // the same, and a stored payload has no zlib checksum that would notice.
    bytes[bytes.size() - 2] = 'E';
    WriteBytes(Path("set.inst"), bytes);
    EXPECT_EQ(Run("verify set.inst").code, 0);
    const Result changed = Run("verify set.inst -p '" + demoPublic_ + "'");
    EXPECT_EQ(changed.code, 1);
    EXPECT_NE(changed.err.find("Дані пакета 'readme.txt' не збігаються з підписаним відбитком"), std::string::npos)
        << changed.err;
}

// The list names the set's version, by default its main program's, and
// with -e its last day; minisign still takes the list it signs, and verify
// shows both.
TEST_F(OrvpackSignTest, TheListNamesTheVersionAndTheLastDayAndMinisignTakesIt) {
    fs::copy_file(ORV_TEST_DATA "/pe/version_uk.exe", Path("orvana.exe"));
    WriteBytes(Path("main.manifest"), "10 orvana.exe\n30 orvana.exe name=readme.txt store\n");
    ASSERT_EQ(Run("build main.manifest -o main.inst").code, 0);
    const struct {
        std::string options;
        std::string lines;  // after the directory's line
        std::string shown;  // by sign and verify
    } cases[] = {
        {"", "version 3.1.4.159\n", "version 3.1.4.159"},
        {"-v 3.1.4.160 -e 2031-01-02", "version 3.1.4.160\nexpires 2031-01-02\n",
         "version 3.1.4.160, last day 2031-01-02"},
        {"-e 2001-02-03", "version 3.1.4.159\nexpires 2001-02-03\n", "version 3.1.4.159, last day 2001-02-03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const Result signed_ = Run("sign main.inst -k '" + demoKey_ + "' " + c.options);
        ASSERT_EQ(signed_.code, 0) << signed_.err;
        EXPECT_NE(signed_.out.find(c.shown), std::string::npos) << signed_.out;
        const std::string sums = ReadBytes(Path("main.inst.sums"));
        // Skips the directory's line and compares just as many characters as the expected lines
        // have. Each round signs anew, so the list read here is the one from this case's options.
        EXPECT_EQ(sums.substr(sums.find('\n') + 1, c.lines.size()), c.lines);
        EXPECT_EQ(Minisign("-Vm main.inst.sums -p '" + demoPublic_ + "'"), 0);
        EXPECT_EQ(Minisign("-H -Vm main.inst.sums -p '" + demoPublic_ + "'"), 0);
        const Result verified = Run("verify main.inst -p '" + demoPublic_ + "'");
        // The last case names a day long past and must still succeed: verify shows the day but
        // does not fail because of it.
        EXPECT_EQ(verified.code, 0) << verified.err;
        EXPECT_NE(verified.out.find("signature and digests good, " + c.shown), std::string::npos) << verified.out;
    }

    // A list as lists were before they named a version, signed by
    // minisign, still verifies.
    std::string sums = ReadBytes(Path("main.inst.sums"));
    const std::size_t first = sums.find('\n') + 1;
    sums.erase(first, sums.find("\n", sums.find("expires")) + 1 - first);
    WriteBytes(Path("main.inst.sums"), sums);
    // The signature made by orvpack covered the lines just removed, so the shortened list needs a
    // new one.
    ASSERT_EQ(Minisign("-S -s '" + demoKey_ + "' -m main.inst.sums"), 0);
    const Result legacy = Run("verify main.inst -p '" + demoPublic_ + "'");
    EXPECT_EQ(legacy.code, 0) << legacy.err;
    EXPECT_NE(legacy.out.find("signature and digests good, without a version"), std::string::npos) << legacy.out;

    // A set without a main program names no version unless given one; a
    // version or a day that no wizard would read is refused, and the list
    // signed before stays.
    WriteBytes(Path("plain.manifest"), "30 orvana.exe name=readme.txt store\n");
    ASSERT_EQ(Run("build plain.manifest -o plain.inst").code, 0);
    const Result plain = Run("sign plain.inst -k '" + demoKey_ + "'");
    EXPECT_NE(plain.out.find("without a version"), std::string::npos) << plain.out;
    // The packed file has a version of its own, but as kind 30 it is not the main program, so the
    // list stays without one.
    EXPECT_EQ(ReadBytes(Path("plain.inst.sums")).find("version"), std::string::npos);
    const std::string before = ReadBytes(Path("plain.inst.sums"));
    // Three numbers instead of four, a part that is no number, a number with six digits where the
    // record has room for five, a day that February does not have, and a date in another order.
    for (const char* bad : {"-v 3.1.4", "-v 3.1.4.x", "-v 123456.1.4.1", "-e 2031-02-30", "-e 02.01.2031"}) {
        SCOPED_TRACE(bad);
        const Result refused = Run("sign plain.inst -k '" + demoKey_ + "' " + bad);
        EXPECT_EQ(refused.code, 1);
        // substr(3) drops the option and its space, leaving the value, which the message must
        // quote.
        EXPECT_NE(refused.err.find(std::string(bad).substr(3)), std::string::npos) << refused.err;
        EXPECT_EQ(ReadBytes(Path("plain.inst.sums")), before);
    }
}

TEST_F(OrvpackSignTest, KeysAndSignaturesMadeByMinisignAreTaken) {
    // -W makes a key without a password, the kind that sign can use.
    ASSERT_EQ(Minisign("-G -W -p own.pub -s own.key"), 0);
    ASSERT_EQ(Run("sign set.inst -k own.key").code, 0);
    EXPECT_EQ(Run("verify set.inst -p own.pub").code, 0);
    const Result other = Run("verify set.inst -p '" + demoPublic_ + "'");
    EXPECT_EQ(other.code, 1);
    EXPECT_NE(other.err.find("підпис зроблено іншим ключем"), std::string::npos) << other.err;

    // minisign's own signature of the list, over its digest (the default)
    // and over the list itself (legacy).
    for (const char* mode : {"", "-l"}) {
        SCOPED_TRACE(mode);
        // Signs the list that orvpack wrote and replaces the signature beside it, so verify now
        // reads one made wholly by minisign.
        ASSERT_EQ(Minisign(std::string("-S ") + mode + " -s own.key -m set.inst.sums"), 0);
        const Result verified = Run("verify set.inst -p own.pub");
        EXPECT_EQ(verified.code, 0) << verified.err;
    }
}

TEST_F(OrvpackSignTest, SignRefusesAPasswordProtectedKeyAndWritesNothing) {
    // The demo key with its key-derivation tag set to scrypt, as minisign
    // writes a key that has a password.
    std::string key = ReadBytes(demoKey_);
    // Start of the second line, after the key file's comment line, where the base64 text of the
    // key begins.
    const std::size_t line = key.find('\n') + 1;
    // Guards the edit below: if the demo key ever began differently, the test would stop here
    // instead of changing the wrong bytes. The replacement is just as long, so the rest of the key
    // keeps its place.
    ASSERT_EQ(key.substr(line, 8), "RWQAAEIy");
    key.replace(line, 8, "RWRTY0Iy");
    WriteBytes(Path("locked.key"), key);
    const Result r = Run("sign set.inst -k locked.key");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("protected by a password"), std::string::npos) << r.err;
    // Neither the list nor its signature may exist, so the key has to be refused before the first
    // file is written.
    EXPECT_FALSE(fs::exists(Path("set.inst.sums")));
    EXPECT_FALSE(fs::exists(Path("set.inst.sums.minisig")));
}

}  // namespace
}  // namespace orv::test
