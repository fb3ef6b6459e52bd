/*
 * Runs packed payloads, version numbers and dataset descriptions through the code that reads them,
 * and compares the results with fixed values or, for inflating, with zlib's own answer. Streams
 * are made by deflating sample data and are then damaged on purpose. Version texts become a key of
 * two padded digit strings, and the same kind of key is read from program files. XML descriptions
 * are loaded straight into a package, or through a set on disk where size limits matter, and are
 * then asked for their datasets, items and differences.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "PackageFixtures.h"
#include "packages/Inflate.h"
#include "packages/VersionKey.h"
#include "util/Cp1251.h"

namespace orv::test {
namespace {

TEST(InflateTest, ValidStreamsInflateAndDamagedOnesFail) {
    const std::string text = SampleText(10000);
    const std::string zlib = DeflateBytes(text);
    TORVPackages set;
    EXPECT_EQ(set.Inflate(zlib).value(), text);
    EXPECT_EQ(set.Inflate(zlib + "trailing bytes are ignored").value(), text);
    EXPECT_EQ(set.Inflate(DeflateBytes("")).value(), "");

    std::string header = zlib;
    // The two header bytes, read as one big-endian number, must be a multiple of 31. After a first
    // byte of 0x78 this gives 0x7800, which is 30720 and leaves 30.
    header[1] = 0;  // the header check fails
    // The cuts take away the four-byte Adler-32 at the end, then all but the header, then
    // everything.
    for (const std::string& bad : {header, zlib.substr(0, zlib.size() - 4), zlib.substr(0, 2), std::string()})
        EXPECT_FALSE(set.Inflate(bad));
}

// A zlib stream of data deflated with the given window (9 to 15 bits) and level.
std::string Deflated(const std::string& data, int windowBits = 15, int level = Z_DEFAULT_COMPRESSION) {
    // Zeroed, so that zlib finds null allocator fields and uses its own allocator.
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound depends on the window and level, so it is asked for after deflateInit2. With this
    // much room a single deflate call with Z_FINISH reaches the end of the stream.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // The bound is usually larger than the stream; the unused zeros would otherwise count as
    // trailing bytes.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The build's inflater (igzip where it is installed) and zlib must agree on
// every stream: the same bytes for a sound one, a refusal for a damaged one,
// whether it arrives whole or in pieces that split its header.
TEST(InflateTest, TheBuildsInflaterAgreesWithZlib) {
    const std::string text = SampleText(100000);
    std::string noise(70000, '\0');
    // Repeatable noise: each byte is bits 13 to 20 of the product, so noise[1] is 0xBB on every
    // run. At 70000 bytes it exceeds the 65535 that one stored block can hold, so level 0 needs
    // several blocks.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string zlib = DeflateBytes(text);
    // The string is taken by value, so the shared zlib stream stays sound for the next case.
    const auto changed = [](std::string s, std::size_t at, unsigned char mask) {
        s[at] = static_cast<char>(s[at] ^ mask);
        return s;
    };
    // Another header whose check bits are right.
    const auto withHeader = [&](unsigned char cmf, unsigned char flags) {
        std::string s = zlib;
        s[0] = static_cast<char>(cmf);
        // Adds what is missing to the next multiple of 31. For 0x18 and 0x80 the number is 6272,
        // which leaves 10, so 21 is added and 0x1895 is 31 * 203. The outer remainder keeps a
        // number that already fits unchanged. At most 30 is added, which stays in the low five
        // bits and leaves the dictionary and level bits as given.
        s[1] = static_cast<char>(flags + (31 - (cmf * 256u + flags) % 31) % 31);
        return s;
    };
    struct Case {
        const char* what;
        std::string stream;
        std::uint64_t limit = kNoInflateLimit;
    };
    // No row states its outcome, as that comes from the zlib engine below. The two limits are the
    // exact length of the text and one byte less.
    std::vector<Case> cases{
        {"text", zlib},
        {"noise, stored blocks", Deflated(noise, 15, 0)},
        {"noise, best compression", Deflated(noise, 15, 9)},
        {"empty", DeflateBytes("")},
        {"trailing bytes", zlib + "trailing"},
        {"at its limit", zlib, text.size()},
        {"beyond its limit", zlib, text.size() - 1},
        {"small window", Deflated(text, 9)},
        // A 512-byte window declared over distances that reach 32 KiB back.
        {"narrow header", withHeader(0x18, 0x80)},
        {"window too large", withHeader(0x88, 0x80)},
        {"header check", changed(zlib, 1, 0x01)},
        {"preset dictionary", withHeader(0x78, 0xa0)},
        {"not deflate", changed(zlib, 0, 0x01)},
        {"Adler-32", changed(zlib, zlib.size() - 1, 0x01)},
        {"cut short", zlib.substr(0, zlib.size() / 2)},
        {"without its Adler-32", zlib.substr(0, zlib.size() - 4)},
        {"header alone", zlib.substr(0, 2)},
        {"one byte", zlib.substr(0, 1)},
        {"nothing", ""},
    };
    // The offsets are not checked against the length, so the deflated text must have more than
    // 5000 bytes.
    for (std::size_t at : {3u, 10u, 100u, 1000u, 5000u}) cases.push_back({"a bit flipped", changed(zlib, at, 0x10)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto expected = InflateBytes(c.stream, c.limit, InflateEngine::Zlib);
        EXPECT_EQ(InflateBytes(c.stream, c.limit, InflateEngine::Fast), expected);
        // Pieces of one byte split the two-byte header, pieces of three end just inside the
        // deflate data, and 4096 gives larger runs.
        for (std::size_t piece : {1u, 3u, 4096u}) {
            Inflater inflater(c.limit, InflateEngine::Fast);
            std::string out;
            bool ok = true;
            for (std::size_t at = 0; ok && at < c.stream.size(); at += piece)
                ok = inflater.Feed(std::string_view(c.stream).substr(at, piece),
                                   [&](std::string_view p) { out.append(p); });
            // Output may already have been handed over before damage is found, so it counts only
            // if each Feed succeeded and the stream reached its end. An empty stream is never fed,
            // and Finished alone decides.
            EXPECT_EQ(ok && inflater.Finished() ? std::optional<std::string>(out) : std::nullopt, expected) << piece;
        }
    }
    // Agreement alone would also hold if both engines were wrong in the same way.
    EXPECT_EQ(InflateBytes(zlib), text);
}

// The last part becomes the build, padded to ten digits, and each part before it takes five. A
// longer part keeps its last five digits, so 123456 becomes 23456; a lone 7 is all build and
// leaves the version empty.
TEST(VersionKeyTest, PadsPartsAndTheBuild) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"2.0.3.17", "000020000000003", "0000000017"},
        {"10.2.123456.5", "000100000223456", "0000000005"},
        {"7", "", "0000000007"},
        {"", "", ""},
        {"1.2", "00001", "0000000002"},
    };
    for (const auto& [text, version, build] : cases) {
        SCOPED_TRACE(text);
        const VersionKey key = VersionKeyOf(text);
        EXPECT_EQ(key.Version, version);
        EXPECT_EQ(key.Build, build);
    }
}

// A key reads back as the text people write, and keys order as versions
// do, part by part as numbers.
TEST(VersionKeyTest, ReadsBackAsTextAndOrdersAsVersions) {
    const std::vector<std::pair<std::string, std::string>> texts{
        {"2.0.3.17", "2.0.3.17"}, {"010.02.0.0050", "10.2.0.50"}, {"4.2.1.0", "4.2.1.0"}, {"", ""}};
    for (const auto& [text, back] : texts) EXPECT_EQ(VersionText(VersionKeyOf(text)), back) << text;
    EXPECT_LT(VersionKeyOf("4.2.0.17"), VersionKeyOf("4.2.1.0"));
    // As plain text 9 sorts after 10; padded, 00009 comes before 00010.
    EXPECT_LT(VersionKeyOf("4.9.0.99"), VersionKeyOf("4.10.0.0"));
    EXPECT_LT(VersionKeyOf("4.2.1.9"), VersionKeyOf("4.2.1.10"));
    EXPECT_EQ(VersionKeyOf("4.2.1.0"), VersionKeyOf("4.02.1.00"));
}

TEST(FileVersionKeyTest, ReadsTheUkrainianTableOfProgramFiles) {
    const std::string pe = ORV_TEST_DATA "/pe/";
    // 000030000100004 stands for 3.1.4. The last row reads the program built alongside, 4.2.0
    // build 17, so it has to follow that program's version.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {pe + "version_uk.exe", "000030000100004", "0000000159"},
        {pe + "version_uk64.exe", "000030000100004", "0000000159"},
        {pe + "version_en_only.exe", "", ""},
        {pe + "version_none.exe", "", ""},
        {pe + "missing.exe", "", ""},
        {ORV_BIN_DIR "/orvpack" ORV_EXE_SUFFIX, "000040000200000", "0000000017"},
    };
    for (const auto& [path, version, build] : cases) {
        SCOPED_TRACE(path);
        const VersionKey key = FileVersionKey(path);
        EXPECT_EQ(key.Version, version);
        EXPECT_EQ(key.Build, build);
    }
}

std::unique_ptr<TORVPackage> Description(const std::string& xml, std::int32_t kind = kKindStructure) {
    auto p = std::make_unique<TORVPackage>();
    p->Record.Kind = kind;
    p->LoadPayloadFromStream(&xml);
    return p;
}

std::vector<std::pair<std::string, int>> Versions(TORVPackage& p) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& v : p.DatasetVersions()) out.emplace_back(v.Name, v.Version);
    return out;
}

// The names come out sorted, not in the order of the packet. A missing or unreadable Version
// counts as 1, while an element spelled Dataset and one nested in a group are left out.
TEST(DatasetVersionsTest, ListsDatasetsByLowerCaseName) {
    auto p = Description(R"(<?xml version="1.0"?>
        <packet type="4">
          <dataset Name="ORDERS" Version="3"/>
          <dataset Name="clients"/>
          <Dataset Name="ignored" Version="9"/>
          <dataset Name="bills" Version="x2"/>
          <group><dataset Name="nested" Version="4"/></group>
        </packet>)");
    EXPECT_EQ(Versions(*p), (std::vector<std::pair<std::string, int>>{{"bills", 1}, {"clients", 1}, {"orders", 3}}));
}

TEST(DatasetVersionsTest, ReadsCodePage1251Packets) {
    // The literal is UTF-8, so it is converted to give the bytes its declaration promises. The
    // names come back as UTF-8, with Cyrillic letters in lower case too.
    const std::string xml = Utf8ToCp1251(R"(<?xml version="1.0" encoding="windows-1251"?>)"
                                         R"(<packet><dataset Name="КЛІЄНТИ" Version="2"/></packet>)");
    auto p = Description(xml);
    EXPECT_EQ(Versions(*p), (std::vector<std::pair<std::string, int>>{{"клієнти", 2}}));
}

TEST(DatasetVersionsTest, AnythingButAReadableDescriptionGivesAnEmptyList) {
    const std::string good = R"(<packet><dataset Name="a" Version="1"/></packet>)";
    // The same text would be readable as a structure, so only the kind empties the list.
    EXPECT_TRUE(Description(good, kKindDatabase)->DatasetVersions().empty());
    EXPECT_TRUE(Description("<packet><dataset Name=")->DatasetVersions().empty());
    EXPECT_TRUE(Description("")->DatasetVersions().empty());
    TORVPackage noPayload;
    noPayload.Record.Kind = kKindStructure;
    EXPECT_TRUE(noPayload.DatasetVersions().empty());
}

class DescriptionBombTest : public PackageTest {};

// A structure description is inflated whole into memory: it may grow to no
// more than its record's FileSize, and never beyond kMaxPayloadInMemory.
TEST_F(DescriptionBombTest, AnInMemoryPayloadIsBoundedByItsFileSizeAndACap) {
    const std::string small = R"(<packet><dataset Name="a" Version="2"/></packet>)";
    // The tags add 17 bytes to the spaces, which puts the text just over the cap, yet it deflates
    // to very little.
    const std::string huge = "<packet>" + std::string(kMaxPayloadInMemory, ' ') + "</packet>";
    const std::string smallZlib = DeflateBytes(small), hugeZlib = DeflateBytes(huge);
    // The payloads follow 4 bytes and three records of 141 bytes, so they start at 427; another
    // record would move them.
    const std::uint32_t at = 4 + 3 * 141;
    const auto smallSize = static_cast<std::int32_t>(smallZlib.size());
    // The first two records share the same bytes and differ in name and FileSize, so the one byte
    // less in the second is what refuses it.
    std::vector<PackageRecord> records{Record(kKindStructure, "a.dbs", at, smallSize, 1),
                                       Record(kKindStructure, "b.dbs", at, smallSize, 1),
                                       Record(kKindStructure, "c.dbs", at + static_cast<std::uint32_t>(smallSize),
                                              static_cast<std::int32_t>(hugeZlib.size()), 1)};
    records[0].FileSize = static_cast<std::uint32_t>(small.size());
    records[1].FileSize = static_cast<std::uint32_t>(small.size() - 1);
    records[2].FileSize = static_cast<std::uint32_t>(huge.size());  // honest, but too much to hold
    WriteBytes(Path("s.inst"), RawSet(3, records, smallZlib + hugeZlib));
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TORVPackages set;
        ASSERT_TRUE(set.LoadFromFile(Path("s.inst").string()));
        // The loop relies on the set keeping the order of the records.
        ASSERT_EQ(set[i].Name(), RecordText(records[i].Name));
        if (i == 0) {
            EXPECT_EQ(PayloadOf(set[i]), small);
            EXPECT_EQ(Versions(set[i]), (std::vector<std::pair<std::string, int>>{{"a", 2}}));
        } else {
            EXPECT_FALSE(set[i].Payload());
            if (i == 1) {
                EXPECT_TRUE(set[i].DatasetVersions().empty());
            }
        }
    }
}

constexpr const char* kOld = R"(<packet>
  <dataset Name="Orders" Version="3">
    <field Name="Id" Type="T" Size="20"/>
    <field Name="Note" Type="Memo"/>
    <index Name="ById" FieldNames="Id" Options="Primary"/>
  </dataset>
  <dataset Name="clients" Version="1">
    <field Name="Id" Type="Int" Size="4"/>
    <FIELD Name="Name" Type="String" Size="40"/>
  </dataset>
  <dataset Name="gone" Version="1"/>
</packet>)";

TEST(DatasetItemsTest, LinesOfFieldsAndIndexes) {
    auto p = Description(kOld);
    // A field line is name, type and size in lower case; a missing size leaves the last bar in
    // place.
    EXPECT_EQ(p->DatasetItems("ORDERS", DatasetItemKind::Fields), (std::vector<std::string>{"id|t|20", "note|memo|"}));
    EXPECT_EQ(p->DatasetItems("orders", DatasetItemKind::Indexes), (std::vector<std::string>{"byid|id|primary"}));
    // Lines are joined with CR LF and none follows the last. The element written FIELD still
    // counts as a field.
    EXPECT_EQ(p->DatasetItemsText("clients", DatasetItemKind::Fields), "id|int|4\r\nname|string|40");
    EXPECT_EQ(p->DatasetItemsText("nothing", DatasetItemKind::Fields), "");
}

TEST(DatasetComparisonTest, RestructuredAndChangedDatasets) {
    auto oldDesc = Description(kOld);
    // clients: fields in another order and a type in another case; orders:
    // index options differ; fresh: new; gone: only in the old description.
    auto newDesc = Description(R"(<packet>
      <dataset Name="orders" Version="4">
        <field Name="Note" Type="Memo"/>
        <field Name="Id" Type="T" Size="20"/>
        <index Name="ById" FieldNames="Id" Options="Primary;Unique"/>
      </dataset>
      <dataset Name="CLIENTS" Version="1">
        <field Name="Name" Type="STRING" Size="40"/>
        <field Name="Id" Type="Int" Size="4"/>
      </dataset>
      <dataset Name="fresh" Version="7"/>
    </packet>)");
    // The version decides here: orders went from 3 to 4 and fresh is new, while clients kept 1. A
    // dataset found only in the old description is not listed.
    EXPECT_EQ(RestructuredDatasets(oldDesc.get(), newDesc.get()), (std::vector<std::string>{"fresh", "orders"}));
    EXPECT_EQ(RestructuredDatasets(nullptr, newDesc.get()), (std::vector<std::string>{"clients", "fresh", "orders"}));
    // Without a new description there is no answer at all, which differs from the empty list for
    // two equal ones.
    EXPECT_EQ(RestructuredDatasets(nullptr, nullptr), std::nullopt);
    EXPECT_EQ(RestructuredDatasets(oldDesc.get(), oldDesc.get()), std::vector<std::string>{});

    // Here the content decides, and only for datasets in both descriptions, so fresh and gone are
    // absent.
    EXPECT_EQ(ChangedDatasets(oldDesc.get(), newDesc.get()), std::vector<std::string>{"orders"});
    // Unlike RestructuredDatasets, finding no difference gives nullopt and not an empty list.
    EXPECT_EQ(ChangedDatasets(oldDesc.get(), oldDesc.get()), std::nullopt);
}

}  // namespace
}  // namespace orv::test
