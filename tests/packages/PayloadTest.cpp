#include <gtest/gtest.h>

#include "PackageFixtures.h"
#include "packages/Inflate.h"
#include "packages/VersionKey.h"
#include "util/Cp1251.h"

namespace orv::test {
namespace {

TEST(InflateTest, ValidStreamsInflateAndDamagedOnesCountAnError) {
    const std::string text = SampleText(10000);
    const std::string zlib = DeflateBytes(text);
    TORVPackages set;
    EXPECT_EQ(set.Inflate(zlib), text);
    EXPECT_EQ(set.Inflate(zlib + "trailing bytes are ignored"), text);
    EXPECT_EQ(set.Inflate(DeflateBytes("")), "");
    EXPECT_EQ(set.Inflate(std::nullopt), std::nullopt);
    EXPECT_EQ(set.ErrorCount(), 0);

    std::string header = zlib;
    header[1] = 0;  // the header check fails
    for (const std::string& bad : {header, zlib.substr(0, zlib.size() - 4), zlib.substr(0, 2), std::string()}) {
        const int before = set.ErrorCount();
        EXPECT_EQ(set.Inflate(bad), std::nullopt);
        EXPECT_EQ(set.ErrorCount(), before + 1);
    }
}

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
        const TVersionKey key = VersionKeyOf(text);
        EXPECT_EQ(key.Version, version);
        EXPECT_EQ(key.Build, build);
    }
}

TEST(FileVersionKeyTest, ReadsTheUkrainianTableOfProgramFiles) {
    const std::string pe = ORV_TEST_DATA "/pe/";
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {pe + "version_uk.exe", "000030000100004", "0000000159"},
        {pe + "version_uk64.exe", "000030000100004", "0000000159"},
        {pe + "version_en_only.exe", "", ""},
        {pe + "version_none.exe", "", ""},
        {pe + "missing.exe", "", ""},
        {ORV_BIN_DIR "/orvpack", "000040000200000", "0000000017"},
    };
    for (const auto& [path, version, build] : cases) {
        SCOPED_TRACE(path);
        const TVersionKey key = FileVersionKey(path);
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
    const std::string xml = Utf8ToCp1251(R"(<?xml version="1.0" encoding="windows-1251"?>)"
                                         R"(<packet><dataset Name="КЛІЄНТИ" Version="2"/></packet>)");
    auto p = Description(xml);
    EXPECT_EQ(Versions(*p), (std::vector<std::pair<std::string, int>>{{"клієнти", 2}}));
}

TEST(DatasetVersionsTest, AnythingButAReadableDescriptionGivesAnEmptyList) {
    const std::string good = R"(<packet><dataset Name="a" Version="1"/></packet>)";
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
    const std::string huge = "<packet>" + std::string(kMaxPayloadInMemory, ' ') + "</packet>";
    const std::string smallZlib = DeflateBytes(small), hugeZlib = DeflateBytes(huge);
    const std::uint32_t at = 4 + 3 * 141;
    const auto smallSize = static_cast<std::int32_t>(smallZlib.size());
    std::vector<TPackageRecord> records{Record(kKindStructure, "a.dbs", at, smallSize, 1),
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
        ASSERT_EQ(set[i].Name(), RecordText(records[i].Name));
        if (i == 0) {
            EXPECT_EQ(set[i].Payload(), small);
            EXPECT_EQ(Versions(set[i]), (std::vector<std::pair<std::string, int>>{{"a", 2}}));
            EXPECT_EQ(set.ErrorCount(), 0);
        } else {
            EXPECT_EQ(set[i].Payload(), std::nullopt);
            EXPECT_EQ(set.ErrorCount(), 1);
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
    EXPECT_EQ(p->DatasetItems("ORDERS", DatasetItemKind::Fields), (std::vector<std::string>{"id|t|20", "note|memo|"}));
    EXPECT_EQ(p->DatasetItems("orders", DatasetItemKind::Indexes), (std::vector<std::string>{"byid|id|primary"}));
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
    EXPECT_EQ(RestructuredDatasets(oldDesc.get(), newDesc.get()), (std::vector<std::string>{"fresh", "orders"}));
    EXPECT_EQ(RestructuredDatasets(nullptr, newDesc.get()), (std::vector<std::string>{"clients", "fresh", "orders"}));
    EXPECT_EQ(RestructuredDatasets(nullptr, nullptr), std::nullopt);
    EXPECT_EQ(RestructuredDatasets(oldDesc.get(), oldDesc.get()), std::vector<std::string>{});

    EXPECT_EQ(ChangedDatasets(oldDesc.get(), newDesc.get()), std::vector<std::string>{"orders"});
    EXPECT_EQ(ChangedDatasets(oldDesc.get(), oldDesc.get()), std::nullopt);
}

}  // namespace
}  // namespace orv::test
