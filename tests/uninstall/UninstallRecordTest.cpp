#include "uninstall/UninstallRecord.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "common/RecordingContext.h"
#include "common/TempEnvironment.h"
#include "platform/FileSystem.h"
#include "util/StringUtils.h"
#include "util/XmlPacket.h"

namespace orv {

// Items as a failed comparison shows them.
void PrintTo(const PlacedItem& item, std::ostream* out) {
    *out << "{" << static_cast<int>(item.PlaceType) << ", " << item.RegKeyHandle << ", \"" << item.NameRoot << "\", \""
         << item.NameValue << "\"}";
}

namespace {

constexpr std::uint32_t kCurrentUser = 0x80000001;
constexpr std::uint32_t kLocalMachine = 0x80000002;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A context that pauses before reading starts and lets the user cancel
// after a given number of steps.
class StepContext : public test::RecordingContext {
public:
    int steps = 0;
    int cancelAfter = -1;
    void WaitWhilePaused() override {
        RecordingContext::WaitWhilePaused();
        if (steps++ == cancelAfter) running = false;
    }
};

class UninstallRecordTest : public ::testing::Test {
protected:
    test::TempEnvironment env;
    std::string appDir = platform::PathText(env.Path("app"));
    // The record's own item: the folder ends in the platform's separator.
    std::string ownFolder = test::Native(appDir + "/");

    std::string Record(const std::string& items) {
        return env.WriteFile(
            "app/orvsetup.uninst",
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<packet filetype=\"5\">" + items + "</packet>");
    }
};

TEST_F(UninstallRecordTest, RecordNameReplacesTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/kelmar/orvsetup.exe", "orvsetup.uninst"},
        {"/opt/kelmar/orvsetup", "orvsetup.uninst"},
        {"/opt/kelmar.d/orvsetup", "orvsetup.uninst"},
        {"setup.v2.exe", "setup.v2.uninst"},
        {"ORVSETUP.EXE", "ORVSETUP.uninst"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(UninstallRecordName(path), name) << path;
}

TEST_F(UninstallRecordTest, WrittenRecordListsTheItemsThenItselfUnderItsChecksum) {
    std::filesystem::create_directories(appDir);
    const std::vector<PlacedItem> items = {
        {PlaceKind::RegistryValue, kCurrentUser, "\\Software\\Kelmar\\Orvana", "ORVRoot"},
        {PlaceKind::File, 0, appDir, "orvana.exe"},
        {PlaceKind::Shortcut, 0, "/home/u/Стільниця", "Orvana & Co.lnk"},
        {PlaceKind::MakerMenuFolder, 0, "/menu/Kelmar", ""},
        {PlaceKind::None, 0, "", ""},
    };
    WriteUninstallRecord(items, appDir + "/", "orvsetup.uninst", "2.0.3.7");

    const std::string path = appDir + "/orvsetup.uninst";
    const std::string text = ReadBytes(path);
    const std::string head = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<packet version=\"2.0.3.7\" ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_TRUE(std::regex_search(text, std::regex(" date=\"\\d{4}-\\d\\d-\\d\\dT00-00-00\" processed=\"0\"")));
    const std::string body =
        "\" SetupVersion=\"2.0.3.7\">\r\n"
        "  <item PlaceType=\"2\" RegKeyHandle=\"2147483649\" NameRoot=\"\\Software\\Kelmar\\Orvana\" "
        "NameValue=\"ORVRoot\"/>\r\n"
        "  <item PlaceType=\"4\" NameRoot=\"" +
        appDir +
        "\" NameValue=\"orvana.exe\"/>\r\n"
        "  <item PlaceType=\"6\" NameRoot=\"/home/u/\xD1\xF2\xB3\xEB\xFC\xED\xE8\xF6\xFF\" "
        "NameValue=\"Orvana &amp; Co.lnk\"/>\r\n"
        "  <item PlaceType=\"3\" NameRoot=\"/menu/Kelmar\"/>\r\n"
        "  <item/>\r\n"
        "  <item PlaceType=\"4\" NameRoot=\"" +
        appDir + "/\" NameValue=\"orvsetup.uninst\"/></packet>";
    ASSERT_GE(text.size(), body.size());
    EXPECT_EQ(text.substr(text.size() - body.size()), body);

    // The checksum covers the text as written, with the seed in its place.
    const Result<XmlDocument> loaded = LoadXmlFile(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    const std::string stored = loaded->root.Attr("checksum");
    std::string sealed = text;
    sealed.replace(sealed.find("checksum=\"" + stored + "\""), 11 + stored.size(),
                   "checksum=\"" + std::to_string(ChecksumSeed) + "\"");
    EXPECT_EQ(static_cast<std::uint32_t>(std::stoll(stored)), PacketCrc(sealed));

    test::RecordingContext context;
    const Result<RecordReading> read = ReadUninstallRecord(path, context);
    ASSERT_TRUE(read) << read.error().message;
    const RecordReading& reading = *read;
    std::vector<PlacedItem> expected(items.begin(), items.end() - 1);  // the empty item is not read back
    expected.push_back({PlaceKind::File, 0, appDir + "/", "orvsetup.uninst"});
    EXPECT_EQ(reading.items, expected);
}

TEST_F(UninstallRecordTest, NoItemsLeaveAnEarlierRecordAlone) {
    WriteUninstallRecord({}, appDir, "orvsetup.uninst", "1.0");
    EXPECT_FALSE(std::filesystem::exists(appDir));

    const std::string path = env.WriteFile("app/orvsetup.uninst", "earlier record");
    WriteUninstallRecord({}, appDir, "orvsetup.uninst", "1.0");
    EXPECT_EQ(ReadBytes(path), "earlier record");
}

TEST_F(UninstallRecordTest, ALaterRecordReplacesTheEarlierWhole) {
    std::filesystem::create_directories(appDir);
    WriteUninstallRecord({{PlaceKind::File, 0, appDir, "a"}, {PlaceKind::File, 0, appDir, "b"}}, appDir,
                         "orvsetup.uninst", "1.0");
    WriteUninstallRecord({{PlaceKind::File, 0, appDir, "c"}}, appDir, "orvsetup.uninst", "");

    const std::string path = appDir + "/orvsetup.uninst";
    EXPECT_EQ(ReadBytes(path).find("SetupVersion"), std::string::npos);
    test::RecordingContext context;
    const Result<RecordReading> read = ReadUninstallRecord(path, context);
    ASSERT_TRUE(read) << read.error().message;
    const RecordReading& reading = *read;
    EXPECT_EQ(reading.items, (std::vector<PlacedItem>{{PlaceKind::File, 0, appDir, "c"},
                                                      {PlaceKind::File, 0, ownFolder, "orvsetup.uninst"}}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(appDir), std::filesystem::directory_iterator()), 1);
}

TEST_F(UninstallRecordTest, RecordThatCannotBeCreatedIsAnError) {
    EXPECT_THROW(
        WriteUninstallRecord({{PlaceKind::File, 0, appDir, "a"}}, appDir + "/missing", "orvsetup.uninst", "1.0"),
        std::exception);
}

TEST_F(UninstallRecordTest, ReaderKeepsPositivePlaceTypesAndTheLowBitsOfTheHandle) {
    struct Case {
        const char* element;
        std::vector<PlacedItem> items;
    };
    const Case cases[] = {
        {"<item PlaceType=\"4\" NameRoot=\"/a\" NameValue=\"b\"/>", {{PlaceKind::File, 0, "/a", "b"}}},
        {"<item PlaceType=\"0\" NameRoot=\"/a\"/>", {}},
        {"<item PlaceType=\"-3\" NameRoot=\"/a\"/>", {}},
        {"<item NameRoot=\"/a\"/>", {}},
        {"<other PlaceType=\"2\" RegKeyHandle=\"2147483650\" NameRoot=\"\\K\" NameValue=\"v\"/>",
         {{PlaceKind::RegistryValue, kLocalMachine, "\\K", "v"}}},
        {"<item PlaceType=\"2\" RegKeyHandle=\"-2147483646\"/>", {{PlaceKind::RegistryValue, kLocalMachine, "", ""}}},
        {"<item PlaceType=\"2\" RegKeyHandle=\"-2147483647\"/>", {{PlaceKind::RegistryValue, kCurrentUser, "", ""}}},
        {"<item PlaceType=\"1\" RegKeyHandle=\"4294967298\"/>", {{PlaceKind::RegistryKey, 2, "", ""}}},
        {"<item PlaceType=\"1\" RegKeyHandle=\"HKCU\"/>", {{PlaceKind::RegistryKey, 0, "", ""}}},
        {"<item PlaceType=\"5\"><!-- a note --><item PlaceType=\"6\"/></item>", {{PlaceKind::ProgramGroup, 0, "", ""}}},
    };
    for (const Case& c : cases) {
        // Each case stands between two good items, which are always read.
        const std::string path = Record("<item PlaceType=\"3\"/>" + std::string(c.element) + "<item PlaceType=\"6\"/>");
        std::vector<PlacedItem> expected = {{PlaceKind::MakerMenuFolder, 0, "", ""}};
        expected.insert(expected.end(), c.items.begin(), c.items.end());
        expected.push_back({PlaceKind::Shortcut, 0, "", ""});
        test::RecordingContext context;
        const Result<RecordReading> read = ReadUninstallRecord(path, context);
        ASSERT_TRUE(read) << c.element << ": " << read.error().message;
        EXPECT_EQ(read->items, expected) << c.element;
    }
}

TEST_F(UninstallRecordTest, RecordThatCannotBeReadGivesNoItems) {
    const std::pair<std::string, const char*> cases[] = {
        {"<?xml version=\"1.0\"?><packet><item PlaceType=\"4\" NameRoot=\"/a\"/><item PlaceType=\"x\"/></packet>",
         "PlaceType"},
        {"<packet><item PlaceType=\"4\"/><item PlaceType=\"1.5\"/></packet>", "PlaceType"},
        {"<packet><item PlaceType=\"4\"/>", "не документ XML"},
        {"< binary-xml >\x01\x02\x03\x04\x05", "двійкову"},
    };
    for (const auto& [content, reason] : cases) {
        const std::string path = env.WriteFile("app/orvsetup.uninst", content);
        test::RecordingContext context;
        const Result<RecordReading> read = ReadUninstallRecord(path, context);
        ASSERT_FALSE(read) << content;
        EXPECT_NE(read.error().message.find(reason), std::string::npos) << read.error().message;
    }
    test::RecordingContext context;
    EXPECT_FALSE(ReadUninstallRecord(appDir + "/none.uninst", context));
}

TEST_F(UninstallRecordTest, ReaderWaitsWhilePausedAndStopsOnCancelKeepingWhatItRead) {
    const std::string path = Record(
        "<item PlaceType=\"4\" NameValue=\"a\"/><item PlaceType=\"4\" NameValue=\"b\"/>"
        "<item PlaceType=\"4\" NameValue=\"c\"/>");
    StepContext paused;
    paused.paused = true;
    const Result<RecordReading> all = ReadUninstallRecord(path, paused);
    EXPECT_FALSE(paused.paused);
    EXPECT_EQ(paused.steps, 3);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->complete);
    EXPECT_EQ(all->items.size(), 3u);

    StepContext cancelled;
    cancelled.cancelAfter = 2;
    const Result<RecordReading> some = ReadUninstallRecord(path, cancelled);
    ASSERT_TRUE(some);
    EXPECT_FALSE(some->complete);
    EXPECT_EQ(some->items, (std::vector<PlacedItem>{{PlaceKind::File, 0, "", "a"}, {PlaceKind::File, 0, "", "b"}}));
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A POSIX name may hold any byte; the record gives back exactly the bytes
// it was given, and a name of valid text is written as before.
TEST_F(UninstallRecordTest, NamesWithAnyBytesComeBackExactly) {
    std::filesystem::create_directories(appDir);
    const std::vector<PlacedItem> items = {
        {PlaceKind::File, 0, appDir + "/bad\xffname", "a\x80.dat"},
        {PlaceKind::File, 0, appDir + "/Облік", "звіт.txt"},
        {PlaceKind::InstallationFolder, 0, appDir + "/\xc3", "ORVData"},
    };
    WriteUninstallRecord(items, appDir, "orvsetup.uninst", "4.2.0.17");
    const std::string text = ReadBytes(appDir + "/orvsetup.uninst");
    EXPECT_EQ(text.find("Hex=\"" + std::string("d0")), std::string::npos) << "valid text needs no bytes";
    test::RecordingContext context;
    const Result<RecordReading> read = ReadUninstallRecord(appDir + "/orvsetup.uninst", context);
    ASSERT_TRUE(read) << read.error().message;
    const RecordReading& reading = *read;
    EXPECT_TRUE(reading.complete);
    std::vector<PlacedItem> expected = items;
    expected.push_back({PlaceKind::File, 0, ownFolder, "orvsetup.uninst"});
    EXPECT_EQ(reading.items, expected);
}

// An update's items join the record once each, the record's own item stays
// last, and without a record nothing is written. A folder is known by
// either separator and, where the system's names ignore case, in any case.
TEST_F(UninstallRecordTest, AppendMergesWithoutDuplicates) {
    std::filesystem::create_directories(appDir);
    EXPECT_FALSE(
        AppendToUninstallRecord({{PlaceKind::File, 0, appDir, "a.dll"}}, appDir, "orvsetup.uninst", "4.2.0.17"));
    EXPECT_FALSE(std::filesystem::exists(appDir + "/orvsetup.uninst"));

    WriteUninstallRecord(
        {{PlaceKind::File, 0, appDir, "orvana.exe"}, {PlaceKind::InstallationFolder, 0, appDir, "ORVRoot"}}, appDir,
        "orvsetup.uninst", "4.2.0.17");
    const std::string upperApp = UpperCase(appDir);
    ASSERT_TRUE(AppendToUninstallRecord({{PlaceKind::File, 0, appDir + "/", "orvana.exe"},
                                         {PlaceKind::File, 0, upperApp, "orvana.exe"},
                                         {PlaceKind::File, 0, appDir + "/Data", "notes.dat"},
                                         {PlaceKind::File, 0, appDir + "/", "orvsetup.uninst"},
                                         {PlaceKind::File, 0, upperApp, "orvsetup.uninst"}},
                                        appDir, "orvsetup.uninst", "4.2.1.0"));
    ASSERT_TRUE(AppendToUninstallRecord({{PlaceKind::File, 0, appDir + "/Data", "notes.dat"}}, appDir,
                                        "orvsetup.uninst", "4.2.1.0"));
    test::RecordingContext context;
    const Result<RecordReading> read = ReadUninstallRecord(appDir + "/orvsetup.uninst", context);
    ASSERT_TRUE(read);
    const RecordReading& reading = *read;
    // Where names differ in case alone, the folder in capitals is another.
    const bool otherCase = !platform::SamePathPart("A", "a");
    std::vector<PlacedItem> expected = {{PlaceKind::File, 0, appDir, "orvana.exe"},
                                        {PlaceKind::InstallationFolder, 0, appDir, "ORVRoot"}};
    if (otherCase) expected.push_back({PlaceKind::File, 0, upperApp, "orvana.exe"});
    expected.push_back({PlaceKind::File, 0, appDir + "/Data", "notes.dat"});
    if (otherCase) expected.push_back({PlaceKind::File, 0, upperApp, "orvsetup.uninst"});
    expected.push_back({PlaceKind::File, 0, ownFolder, "orvsetup.uninst"});
    EXPECT_EQ(reading.items, expected);

    // A record that cannot be read is not replaced by one that lists less.
    Record("<item PlaceType=\"x\"/>");
    EXPECT_THROW(AppendToUninstallRecord({{PlaceKind::File, 0, appDir, "b.dll"}}, appDir, "orvsetup.uninst", "4.2.1.0"),
                 std::exception);
    EXPECT_NE(ReadBytes(appDir + "/orvsetup.uninst").find("PlaceType=\"x\""), std::string::npos);
}

}  // namespace
}  // namespace orv
