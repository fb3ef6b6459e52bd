#include <gtest/gtest.h>

#include <zlib.h>

#include <map>

#include "PackageFixtures.h"
#include "common/TempEnvironment.h"
#include "packages/Inflate.h"
#include "platform/FileSystem.h"

namespace orv::test {
namespace {

class PackageSetFileTest : public PackageTest {};

TEST_F(PackageSetFileTest, RoundTripKeepsNamesRecordsAndPayloads) {
    const std::string big = SampleText(300000);
    const auto path = BuildSet("set.inst", {{97, "orvana.dbs", "<packet/>", Storage::Compressed},
                                            {30, "Довідка.txt", "текст", Storage::Stored},
                                            {8, "orvsetup.exe", big, Storage::Compressed},
                                            {20, "empty.dat", "", Storage::Stored}});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    EXPECT_EQ(set.Source(), PackageSource::File);
    EXPECT_EQ(set.FileName(), path.string());
    ASSERT_EQ(set.Count(), 4u);
    const std::vector<std::tuple<int, std::string, std::string, int>> expected{{8, "orvsetup.exe", big, 1},
                                                                               {20, "empty.dat", "", 1},
                                                                               {30, "Довідка.txt", "текст", 0},
                                                                               {97, "orvana.dbs", "<packet/>", 1}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [kind, name, content, compressed] = expected[i];
        TORVPackage& p = set[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(Field(p.Record.Kind), kind);
        EXPECT_EQ(p.Name(), name);
        EXPECT_EQ(p.Version(), "000010000200003");
        EXPECT_EQ(p.Build(), "0000000004");
        EXPECT_EQ(p.Record.Compressed, compressed);
        EXPECT_EQ(Field(p.Record.FileSize), content.size());
        EXPECT_EQ(PayloadOf(p), content);
        EXPECT_EQ(PayloadOf(p), content);  // a fresh copy every time
    }
    // The payloads follow the directory one after another.
    EXPECT_EQ(Field(set[3].Record.Offset), 4 + 4 * 141u);
}

TEST_F(PackageSetFileTest, FourZeroBytesAreAnEmptySet) {
    WriteBytes(Path("empty.inst"), Int32(0));
    TORVPackages set;
    EXPECT_TRUE(set.LoadFromFile(Path("empty.inst").string()));
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_EQ(set.Source(), PackageSource::File);
}

// Damaged directories: the set ends empty, without a source, and the load
// fails with the reason.
TEST_F(PackageSetFileTest, DamagedDirectoriesFailTheLoad) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"three bytes", std::string("\x01\x00\x00", 3)},
        {"short directory", Int32(2) + std::string(200, '\0')},
        {"negative count", Int32(-1) + std::string(141, '\0')},
        {"huge count", Int32(0x7fffffff) + std::string(141, '\0')},
        {"empty file", ""},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        WriteBytes(Path("bad.inst"), bytes);
        TORVPackages set;
        const auto loaded = set.LoadFromFile(Path("bad.inst").string());
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().message, "");
        EXPECT_EQ(set.Count(), 0u);
        EXPECT_EQ(set.Source(), PackageSource::None);
    }
    TORVPackages set;
    const auto loaded = set.LoadFromFile(Path("missing.inst").string());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "Cannot open file " + Path("missing.inst").string());
}

// Damaged payloads: that payload fails, nothing is placed, no file is left,
// and the set stays stopped so that later payloads fail too.
TEST_F(PackageSetFileTest, DamagedPayloadsFailStopTheSetAndPlaceNothing) {
    const std::string text = SampleText(200000);
    const std::string zlib = DeflateBytes(text);
    std::string badHeader = zlib;
    badHeader[0] = 0x12;
    std::string badBody = zlib;
    for (std::size_t i = 100; i < 400; ++i) badBody[i] = static_cast<char>(i);
    const std::uint32_t at = 4 + 2 * 141;
    const std::vector<std::tuple<std::string, PackageRecord, std::string>> cases{
        {"beyond the end", Record(30, "a.txt", at, 1000), std::string(10, 'x')},
        {"offset beyond the end", Record(30, "a.txt", 0xfffffff0u, 10), std::string(10, 'x')},
        {"negative size", Record(30, "a.txt", at, -5, 1), zlib},
        {"damaged zlib header", Record(30, "a.txt", at, static_cast<std::int32_t>(zlib.size()), 1), badHeader},
        {"damaged zlib data", Record(30, "a.txt", at, static_cast<std::int32_t>(zlib.size()), 1), badBody},
        {"zlib cut short", Record(30, "a.txt", at, static_cast<std::int32_t>(zlib.size() / 2), 1),
         zlib.substr(0, zlib.size() / 2)},
        {"not zlib at all", Record(30, "a.txt", at, 5, 1), "hello"},
    };
    for (const auto& [what, record, payload] : cases) {
        SCOPED_TRACE(what);
        const std::string good = "good";
        PackageRecord later = Record(40, "b.txt", at + static_cast<std::uint32_t>(payload.size()), 4);
        WriteBytes(Path("bad.inst"), RawSet(2, {record, later}, payload + good));
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        TORVPackages set;
        ASSERT_TRUE(set.LoadFromFile(Path("bad.inst").string()));
        const auto placed = set[0].PlaceInto(Path("out").string());
        if (record.Size > 0) {
            EXPECT_FALSE(placed);
            EXPECT_FALSE(set[0].Payload());
        } else {
            EXPECT_EQ(placed.value(), Native(Path("out/a.txt").string()));  // no payload at all is not an error
            EXPECT_EQ(PayloadOf(set[0]), std::nullopt);
            set.Cancel();
        }
        EXPECT_FALSE(set[1].Payload());  // sticky: later payloads fail as well
        EXPECT_FALSE(set[1].PlaceInto(Path("out").string()));
        EXPECT_EQ(Entries(Path("out")), std::vector<std::string>{});
    }
}

// A payload is delivered only as its record describes it: a way of
// compression that is neither none nor zlib, or a stream that inflates to
// another length than the record's FileSize, is refused with the package
// named, both as a file placed and as a payload read into memory.
TEST_F(PackageSetFileTest, APayloadUnlikeItsRecordIsRefusedWithTheReason) {
    const std::string zlib = DeflateBytes("abc");
    const std::uint32_t at = 4 + kPackageRecordSize;
    const auto record = [&](std::uint8_t compressed, std::uint32_t fileSize) {
        PackageRecord r = Record(30, "a.txt", at, static_cast<std::int32_t>(zlib.size()), compressed);
        r.FileSize = fileSize;
        return r;
    };
    const auto length = [](int promised) {
        return "Пакет 'a.txt' (вид 30) пошкоджено: розпаковані дані не мають розміру " + std::to_string(promised) +
               " байт, указаного в наборі";
    };
    const std::vector<std::tuple<std::string, PackageRecord, std::string>> cases{
        {"compressed 2", record(2, 3), "Пакет 'a.txt' (вид 30) має невідомий спосіб стиснення даних (2)"},
        {"compressed 255", record(255, 3), "Пакет 'a.txt' (вид 30) має невідомий спосіб стиснення даних (255)"},
        {"longer than its FileSize", record(1, 2), length(2)},
        {"shorter than its FileSize", record(1, 1000), length(1000)},
        {"nothing for a FileSize", record(1, 0), length(0)},
    };
    for (const auto& [what, r, why] : cases) {
        SCOPED_TRACE(what);
        WriteBytes(Path("s.inst"), RawSet(1, {r}, zlib));
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        TORVPackages placing;
        ASSERT_TRUE(placing.LoadFromFile(Path("s.inst").string()));
        const auto placed = placing[0].PlaceInto(Path("out").string());
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().message, why);
        EXPECT_EQ(Entries(Path("out")), std::vector<std::string>{});
        TORVPackages reading;
        ASSERT_TRUE(reading.LoadFromFile(Path("s.inst").string()));
        const auto payload = reading[0].Payload();
        ASSERT_FALSE(payload);
        EXPECT_EQ(payload.error().message, why);
    }
}

TEST_F(PackageSetFileTest, APayloadFetchedBeforeAFailureStaysUsable) {
    const std::uint32_t at = 4 + 2 * 141;
    WriteBytes(Path("s.inst"), RawSet(2, {Record(30, "a.txt", at, 3), Record(30, "b.txt", at, 999)}, "abc"));
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
    EXPECT_EQ(PayloadOf(set[0]), "abc");
    EXPECT_FALSE(set[1].Payload());
    EXPECT_EQ(PayloadOf(set[0]), "abc");
    EXPECT_TRUE(set[0].PlaceInto(Path("").string()));
    EXPECT_EQ(ReadBytes(Path("a.txt")), "abc");
}

// Loading again starts afresh: the errors of the set read before, its
// packages and its replacements are gone; a failed load leaves nothing.
TEST_F(PackageSetFileTest, LoadingAgainReplacesTheSetAndItsErrors) {
    const std::uint32_t at = 4 + 141;
    WriteBytes(Path("bad.inst"), RawSet(1, {Record(30, "a.txt", at, 99)}, "abc"));
    const auto good =
        BuildSet("good.inst", {{30, "b.txt", "bee", Storage::Compressed}, {30, "c.txt", "sea", Storage::Stored}});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("bad.inst").string()));
    EXPECT_FALSE(set[0].Payload());
    set[0].AddReplacement("/a", "/b");

    EXPECT_TRUE(set.LoadFromFile(good.string()));
    EXPECT_TRUE(set.Replacements().empty());
    ASSERT_EQ(set.Count(), 2u);
    EXPECT_EQ(PayloadOf(set[0]), "bee");
    EXPECT_EQ(set.FileName(), good.string());

    EXPECT_FALSE(set.LoadFromFile(Path("missing.inst").string()));
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_EQ(set.Source(), PackageSource::None);
    EXPECT_EQ(set.FileName(), "");
    // A good set read after a failed load is read whole.
    EXPECT_TRUE(set.LoadFromFile(good.string()));
    EXPECT_EQ(PayloadOf(set[1]), "sea");
}

TEST_F(PackageSetFileTest, EntriesSharingBytesAndEntriesWithoutPayload) {
    const std::uint32_t at = 4 + 3 * 141;
    std::vector<std::string> loads;
    WriteBytes(Path("s.inst"),
               RawSet(3, {Record(30, "a", at, 4), Record(30, "b", at, 4), Record(30, "c", 0xffffffffu, 0)}, "data"));
    TORVPackages set;
    set.OnPackageLoad = [&](const std::string& name) { loads.push_back(name); };
    ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
    auto a = PayloadOf(set[0]);
    ASSERT_TRUE(a);
    (*a)[0] = 'X';
    EXPECT_EQ(PayloadOf(set[1]), "data");
    EXPECT_EQ(PayloadOf(set[2]), std::nullopt);
    EXPECT_TRUE(set[2].PlaceInto(dir_.string()));
    EXPECT_FALSE(fs::exists(Path("c")));
    EXPECT_EQ(loads, (std::vector<std::string>{"a", "b"}));
}

TEST_F(PackageSetFileTest, CancelStopsPayloadsNotFetchedYet) {
    const auto path =
        BuildSet("s.inst", {{30, "a.txt", "one", Storage::Compressed}, {30, "b.txt", "two", Storage::Stored}});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    EXPECT_EQ(PayloadOf(set[0]), "one");
    set.Cancel();
    EXPECT_EQ(PayloadOf(set[0]), "one");
    EXPECT_FALSE(set[1].Payload());
}

TEST_F(PackageSetFileTest, SaveMarkedWritesOnlyMarkedPackagesBehindTheDirectory) {
    const auto path = BuildSet("s.inst", {{10, "a.exe", "first", Storage::Stored},
                                          {30, "b.txt", SampleText(5000), Storage::Compressed},
                                          {30, "c.txt", "third", Storage::Stored}});
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    EXPECT_EQ(set.SaveMarked(dir_.string()), "");  // nothing marked: no file
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"s.inst", "src", "tmp"}));
    set[1].Record.Marked = 1;
    set[2].Record.Marked = 1;
    // Bytes the program does not interpret travel with the record.
    for (std::size_t i = 0; i < sizeof set[2].Record.Reserved; ++i)
        set[2].Record.Reserved[i] = static_cast<std::uint8_t>(0xA0 + i);
    const std::int32_t bSize = set[1].Record.Size;
    const std::string saved = set.SaveMarked(dir_.string());
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(fs::path(saved).parent_path(), dir_);
    EXPECT_TRUE(fs::path(saved).filename().string().starts_with("update"));
    EXPECT_EQ(fs::path(saved).filename().string().size(), std::string("update20240517.inst").size());

    const std::string bytes = ReadBytes(saved);
    EXPECT_EQ(bytes.substr(0, 4), Int32(2));
    TORVPackages back;
    ASSERT_TRUE(back.LoadFromFile(saved));
    ASSERT_EQ(back.Count(), 2u);
    EXPECT_EQ(Field(back[0].Record.Offset), 286u);
    EXPECT_EQ(Field(back[1].Record.Offset), 286u + static_cast<std::uint32_t>(bSize));
    EXPECT_EQ(bytes.size(), 286u + static_cast<std::size_t>(bSize) + 5);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back[i].Record.Marked, 1);
        EXPECT_EQ(back[i].Name(), set[i + 1].Name());
        EXPECT_EQ(back[i].Record.Compressed, set[i + 1].Record.Compressed);
        EXPECT_EQ(PayloadOf(back[i]), PayloadOf(set[i + 1]));
        // Everything before Offset, Reserved included, is the record as read.
        EXPECT_EQ(Bytes(&back[i].Record, offsetof(PackageRecord, Offset)),
                  Bytes(&set[i + 1].Record, offsetof(PackageRecord, Offset)));
        EXPECT_EQ(Field(back[i].Record.Size), Field(set[i + 1].Record.Size));
    }
    // With no folder the file goes to the temporary folder.
    const std::string inTemp = back.SaveMarked("");
    EXPECT_EQ(fs::path(inTemp).parent_path(), TmpDir());
    EXPECT_EQ(ReadBytes(inTemp), bytes);
}

TEST_F(PackageSetFileTest, SaveMarkedWithAPayloadThatCannotBeFetchedFailsAndWritesNothing) {
    const std::uint32_t at = 4 + 3 * 141;
    // "b" reaches beyond the end of the file; "c" after it is readable.
    WriteBytes(Path("s.inst"),
               RawSet(3, {Record(30, "a", at, 3), Record(30, "b", at, 50), Record(30, "c", at + 1, 2)}, "abc"));
    fs::create_directories(Path("out"));
    // An update set saved earlier today, which must stay as it was.
    TORVPackages earlier;
    ASSERT_TRUE(earlier.LoadFromFile(Path("s.inst").string()));
    earlier[0].Record.Marked = 1;
    const std::string name = fs::path(earlier.SaveMarked(Path("out").string())).filename().string();
    ASSERT_FALSE(name.empty());
    const std::string before = ReadBytes(Path("out") / name);

    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
    for (std::size_t i = 0; i < set.Count(); ++i) set[i].Record.Marked = 1;
    EXPECT_THROW(set.SaveMarked(Path("out").string()), std::runtime_error);
    EXPECT_FALSE(set[2].Payload());  // the failure stopped the set
    EXPECT_EQ(Entries(Path("out")), std::vector<std::string>{name});
    EXPECT_EQ(ReadBytes(Path("out") / name), before);
    EXPECT_THROW(earlier.SaveMarked(Path("missing/folder").string()), std::runtime_error);
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// Placing every package in order with the read-ahead on gives the files
// that streaming gives, whether a payload qualifies or not, and whether the
// walk takes a payload some other way in between.
TEST_F(PackageSetFileTest, PayloadsReadAheadArePlacedAsStreamedOnes) {
    const std::vector<std::tuple<std::int32_t, std::string, std::string, Storage>> files{
        {30, "a.txt", SampleText(300000, 1), Storage::Compressed},
        {30, "b.txt", SampleText(1, 2), Storage::Compressed},
        {30, "c.txt", SampleText(5000, 3), Storage::Stored},
        {30, "d.txt", SampleText(5 * 1024 * 1024 + 1, 4), Storage::Compressed},  // handed over in pieces
        {30, "e.txt", SampleText(70000, 5), Storage::Compressed},
        {30, "f.txt", SampleText(80000, 6), Storage::Compressed},
        {30, "g.txt", SampleText(90000, 7), Storage::Compressed},
    };
    const fs::path path = BuildSet("s.inst", files);
    TORVPackages set;
    ASSERT_TRUE(set.LoadFromFile(path.string()));
    // The name no longer leads to the file the set was read from. Where a
    // file held open cannot be renamed (Windows), it keeps its name.
    std::error_code moved;
    fs::rename(path, Path("moved.inst"), moved);
    if (moved) {
        EXPECT_TRUE(platform::IsFileInUse(path)) << moved.message();
    }
    set.ReadAheadInOrder(true);
    fs::create_directories(Path("out"));
    for (std::size_t i = 0; i < set.Count(); ++i) {
        // f.txt is taken whole, as a content packet is.
        if (set[i].Name() == "f.txt") {
            EXPECT_EQ(PayloadOf(set[i]), std::get<2>(files[i]));
            continue;
        }
        // b.txt is pointed at the payload of a.txt once its own is read
        // ahead: what is placed follows the record as it is now.
        if (set[i].Name() == "b.txt") {
            const PackageRecord a = set[0].Record;
            set[i].Record.Offset = a.Offset;
            set[i].Record.Size = a.Size;
            set[i].Record.FileSize = a.FileSize;
        }
        EXPECT_TRUE(set[i].PlaceInto(Path("out").string())) << set[i].Name();
    }
    for (const auto& [kind, name, content, store] : files) {
        if (name == "f.txt") continue;
        const std::string& expected = name == "b.txt" ? std::get<2>(files[0]) : content;
        EXPECT_TRUE(ReadBytes(Path("out") / name) == expected) << name;
    }
}

// A payload read ahead while the one before it is written, and one that its
// writer waits for (the first of a walk), meet
// the checks of a streamed one: nothing of it is placed, the placing fails,
// and a digest that does not match says so. A writer that fails
// stops the thread and reports its own error.
TEST_F(PackageSetFileTest, APayloadReadAheadIsCheckedAsAStreamedOne) {
    const std::string text = SampleText(3 * 1024 * 1024 + 17);
    const std::string zlib = DeflateBytes(text);
    const std::string first = DeflateBytes("first");
    std::string badBody = zlib;
    for (std::size_t i = 100; i < 400; ++i) badBody[i] = static_cast<char>(i);
    struct Case {
        const char* what;
        std::string payload;
        std::uint32_t fileSize;
        bool wrongDigest;
        std::string lastError;
    };
    const auto size = static_cast<std::uint32_t>(text.size());
    // A length other than the record's is refused with the package named,
    // whether the stream runs past it or ends short of it.
    const auto lengthRefusal = [](std::uint32_t promised) {
        return "Пакет 'b.txt' (вид 30) пошкоджено: розпаковані дані не мають розміру " + std::to_string(promised) +
               " байт, указаного в наборі";
    };
    const Case cases[] = {
        {"good", zlib, size, false, ""},
        {"damaged zlib data", badBody, size, false, ""},
        {"zlib cut short", zlib.substr(0, zlib.size() / 2), size, false, ""},
        {"longer than its record says", zlib, size - 1, false, lengthRefusal(size - 1)},
        {"shorter than its record says", zlib, size + 1000, false, lengthRefusal(size + 1000)},
        {"digest does not match", zlib, size, true, "Дані пакета 'b.txt' не збігаються з підписаним відбитком"},
    };
    // b.txt after a.txt is read ahead while a.txt is written; b.txt alone
    // is inflated beside its writer.
    const auto open = [&](TORVPackages& set, const Case& c, bool readAhead) {
        const auto count = readAhead ? 2 : 1;
        const auto at = static_cast<std::uint32_t>(4 + count * kPackageRecordSize);
        PackageRecord a = Record(30, "a.txt", at, static_cast<std::int32_t>(first.size()), 1);
        a.FileSize = 5;
        const std::uint32_t bAt = readAhead ? at + static_cast<std::uint32_t>(first.size()) : at;
        PackageRecord b = Record(30, "b.txt", bAt, static_cast<std::int32_t>(c.payload.size()), 1);
        b.FileSize = c.fileSize;
        std::vector<PayloadDigest> digests{{bAt, static_cast<std::int32_t>(c.payload.size()),
                                            Sha256Of(c.wrongDigest ? c.payload + "x" : c.payload), "b.txt"}};
        if (readAhead) {
            WriteBytes(Path("s.inst"), RawSet(2, {a, b}, first + c.payload));
            digests.push_back({at, static_cast<std::int32_t>(first.size()), Sha256Of(first), "a.txt"});
        } else {
            WriteBytes(Path("s.inst"), RawSet(1, {b}, c.payload));
        }
        ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
        set.ExpectPayloadDigests(digests);
        set.ReadAheadInOrder(true);
    };
    for (const bool readAhead : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (readAhead ? ", read ahead" : ", inflated beside its writer"));
            fs::remove_all(Path("out"));
            fs::create_directories(Path("out"));
            TORVPackages set;
            open(set, c, readAhead);
            for (std::size_t i = 0; i + 1 < set.Count(); ++i) ASSERT_TRUE(set[i].PlaceInto(Path("out").string()));
            const auto placed = set[set.Count() - 1].PlaceInto(Path("out").string());
            if (std::string(c.what) == "good") {
                EXPECT_TRUE(placed);
                EXPECT_TRUE(ReadBytes(Path("out/b.txt")) == text);
                continue;
            }
            ASSERT_FALSE(placed);
            EXPECT_EQ(placed.error().message, c.lastError);
            EXPECT_EQ(Entries(Path("out")), readAhead ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{});
        }
    }

    TORVPackages set;
    open(set, cases[0], false);
    std::size_t written = 0;
    EXPECT_THROW(set[0].StreamPayload([&](std::string_view piece) {
        written += piece.size();
        throw std::runtime_error("the disk is full");
    }),
                 std::runtime_error);
    EXPECT_GT(written, 0u);
    std::string again;
    EXPECT_TRUE(set[0].StreamPayload([&](std::string_view piece) { again.append(piece); }));
    EXPECT_TRUE(again == text);
}

// A walk with the payloads inflated ahead on the workers places the same
// bytes and meets the same refusal, at the same package, as one that
// streams each payload on its own: a damaged payload inflated early is
// reported only when its turn comes, and stops the set from there on.
TEST_F(PackageSetFileTest, AWalkReadAheadPlacesAndRefusesAsAStreamedOne) {
    const std::string large = SampleText(3 * 1024 * 1024 + 5, 2);
    for (const WalkPayload& c : SoundAndDamagedPayloads()) {  // of d.txt
        // a and b before the damaged d, c stored, e after it.
        std::vector<std::pair<std::string, std::string>> stored{{"a.txt", DeflateBytes(SampleText(5000, 1))},
                                                                {"b.txt", DeflateBytes(large)},
                                                                {"c.txt", "stored"},
                                                                {"d.txt", c.payload},
                                                                {"e.txt", DeflateBytes(SampleText(7000, 5))}};
        const std::vector<std::uint32_t> sizes{5000, static_cast<std::uint32_t>(large.size()), 6, c.fileSize, 7000};
        std::vector<PackageRecord> records;
        std::vector<PayloadDigest> digests;
        std::string payloads;
        auto at = static_cast<std::uint32_t>(4 + stored.size() * kPackageRecordSize);
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const auto& [name, bytes] = stored[i];
            const auto length = static_cast<std::int32_t>(bytes.size());
            records.push_back(Record(30, name, at, length, name == "c.txt" ? 0 : 1));
            records.back().FileSize = sizes[i];
            digests.push_back({at, length, Sha256Of(c.wrongDigest && name == "d.txt" ? bytes + "x" : bytes), name});
            payloads += bytes;
            at += static_cast<std::uint32_t>(length);
        }
        WriteBytes(Path("s.inst"), RawSet(static_cast<std::int32_t>(records.size()), records, payloads));
        for (const bool signedSet : {false, true}) {
            std::map<bool, std::pair<std::vector<std::string>, std::map<std::string, std::string>>> walks;
            for (const bool ahead : {false, true}) {
                SCOPED_TRACE(c.what + (signedSet ? ", with digests" : "") + (ahead ? ", read ahead" : ""));
                const fs::path out = Path(ahead ? "ahead" : "streamed");
                fs::remove_all(out);
                fs::create_directories(out);
                TORVPackages set;
                ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
                if (signedSet) set.ExpectPayloadDigests(digests);
                set.ReadAheadInOrder(ahead);
                auto& [results, files] = walks[ahead];
                for (std::size_t i = 0; i < set.Count(); ++i) {
                    const auto placed = set[i].PlaceInto(out.string());
                    results.push_back(set[i].Name() + (placed ? " placed" : " refused:" + placed.error().message));
                }
                for (const std::string& name : Entries(out)) files[name] = ReadBytes(out / name);
                // A payload unlike its digest is damaged only where digests are expected.
                const bool sound = c.what == "all sound" || (c.wrongDigest && !signedSet);
                EXPECT_EQ(results[2], "c.txt placed");  // before d.txt nothing is refused
                EXPECT_EQ(results[3].ends_with(" placed"), sound) << results[3];
                EXPECT_EQ(files.size(), sound ? 5u : 3u);
            }
            EXPECT_EQ(walks[true].first, walks[false].first);
            EXPECT_TRUE(walks[true].second == walks[false].second);
        }
    }
}

}  // namespace
}  // namespace orv::test
