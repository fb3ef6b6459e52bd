#include "util/XmlPacket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/TempEnvironment.h"

namespace orv {
namespace {

using namespace std::chrono;

constexpr year_month_day kDate = year{2024} / March / 7;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

XmlDocument MustLoad(std::string_view bytes) {
    Result<XmlDocument> loaded = LoadXmlDocument(bytes);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded.value_or(XmlDocument{});
}

// The register step of the checksum, written out bit by bit from the
// polynomial so that the table behind PacketCrc is checked independently.
std::uint32_t ReferenceCrc(std::string_view text) {
    std::uint32_t reg = ChecksumSeed;
    for (const char c : text) {
        std::uint32_t entry = (reg ^ static_cast<unsigned char>(c)) & 0xFF;
        for (int bit = 0; bit < 8; ++bit) entry = (entry & 1) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
        reg = (reg >> 8) ^ entry;
    }
    return reg;
}

TEST(XmlPacketTest, CreatedPacketRendersTheHeaderInItsOrder) {
    const XmlDocument packet = CreatePacket(kFileTypeUninstallRecord, "1.2.3.4", "", "", kDate);
    EXPECT_EQ(XmlText(packet),
              "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
              "<packet version=\"1.2.3.4\" copyright=\"Copyright (c) Kelmar\" filetype=\"5\" sender=\"\" "
              "receiver=\"\" date=\"2024-03-07T00-00-00\" processed=\"0\" procdate=\"\" reccount=\"0\" "
              "checksum=\"1263291730\"/>");
}

TEST(XmlPacketTest, ChildrenAreIndentedAndSettingAnAttributeAgainKeepsItsPlace) {
    XmlDocument doc = NewXmlDocument("root", "utf-8");
    doc.root.SetAttr("a", "1");
    doc.root.SetAttr("b", "2");
    XmlNode& list = doc.root.AddElement("list");
    list.AddElement("item").SetIntAttr("n", -5);
    list.AddElement("item").SetBoolAttr("on", true);
    doc.root.AddElement("note").children.push_back({XmlNodeKind::Text, "", "x", {}, {}});
    doc.root.SetAttr("a", "3");
    EXPECT_EQ(XmlText(doc),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<root a=\"3\" b=\"2\">\r\n"
              "  <list>\r\n"
              "    <item n=\"-5\"/>\r\n"
              "    <item on=\"1\"/></list>\r\n"
              "  <note>x</note></root>");
}

TEST(XmlPacketTest, EscapingAndOtherNodesSurviveALoad) {
    XmlDocument doc = NewXmlDocument("a", "utf-8");
    doc.root.SetAttr("v", "x&y<z>\"q\"'s");
    XmlNode& note = doc.root.AddElement("t");
    note.children.push_back({XmlNodeKind::Text, "", "1 < 2 & \"3\"", {}, {}});
    doc.root.children.push_back({XmlNodeKind::Comment, "", " kept ", {}, {}});
    doc.root.children.push_back({XmlNodeKind::CData, "", "<raw & text>", {}, {}});

    const std::string text = XmlText(doc);
    // A quotation mark is escaped where it would end an attribute value,
    // and left alone in text.
    EXPECT_NE(text.find("v=\"x&amp;y&lt;z&gt;&quot;q&quot;'s\""), std::string::npos) << text;
    EXPECT_NE(text.find("<t>1 &lt; 2 &amp; \"3\"</t><!-- kept --><![CDATA[<raw & text>]]></a>"), std::string::npos)
        << text;
    EXPECT_EQ(MustLoad(text), doc);
}

TEST(XmlPacketTest, PacketCrcRunsTheZipTableFromTheSeedWithoutInversion) {
    EXPECT_EQ(PacketCrc(""), ChecksumSeed);
    for (const std::string& text :
         {std::string("a"), std::string("\xFF"), std::string("<?xml version=\"1.0\"?>\r\n"), std::string(1000, '\xC0')})
        EXPECT_EQ(PacketCrc(text), ReferenceCrc(text)) << text;
}

TEST(XmlPacketTest, StripWhiteSpaceRemovesBlanksEverywhere) {
    EXPECT_EQ(StripWhiteSpace("\t<a b=\"x y\">\r\n  z </a>\n"), "<ab=\"xy\">z</a>");
}

// A structure description sealed over its stripped rendering; the cases
// change its text the way a person or a transfer might.
TEST(XmlPacketTest, ChecksumMismatchIgnoresWhiteSpaceOnly) {
    XmlDocument description = CreatePacket(kFileTypeStructure, "3.1", "", "", kDate);
    XmlNode& table = description.root.AddElement("table");
    table.SetAttr("Name", "Клієнти");
    table.AddElement("field").SetAttr("Name", "Код");
    StampChecksum(description, ChecksumOver::StrippedRendering);
    const std::string sealed = XmlText(description);
    ASSERT_FALSE(ChecksumMismatch(MustLoad(sealed)));

    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = sealed;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string text;
        bool mismatch;
    };
    const Case cases[] = {
        {"re-indented", replaced("\r\n    <field", "\n\t\t\t<field"), false},
        {"blanks inside a tag", replaced("<field ", "<field   \t"), false},
        {"one letter changed", replaced("Name=\"", "Name=\"x"), true},
        {"attribute quoted differently", replaced("filetype=\"4\"", "filetype='4'"), false},
        {"element removed", replaced("<field", "<!--x--><field"), true},
        {"no checksum", replaced(" checksum=", " other="), true},
        {"checksum no number", replaced(" checksum=\"", " checksum=\"x"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(ChecksumMismatch(MustLoad(c.text)), c.mismatch) << c.what;
}

// The format's rendering keeps a quotation mark inside a value as it is;
// the files this system writes hold "&quot;" there. A description sealed by
// the format's rules verifies however its file quotes the value, and so
// does one sealed by earlier builds over the "&quot;" rendering.
TEST(XmlPacketTest, QuotationMarksInValuesAreCoveredAsTheFormatRendersThem) {
    const auto packet = [](std::string_view name, std::uint32_t checksum) {
        return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<packet version=\"1\" filetype=\"4\" checksum=\"" +
               std::to_string(static_cast<std::int32_t>(checksum)) + "\">\r\n  <dataset " + std::string(name) +
               ">\r\n    <field Name=\"a\"/></dataset></packet>";
    };
    const std::uint32_t format = ReferenceCrc(StripWhiteSpace(packet("Name=\"say \"hi\"\"", ChecksumSeed)));
    const std::uint32_t earlier = ReferenceCrc(StripWhiteSpace(packet("Name=\"say &quot;hi&quot;\"", ChecksumSeed)));
    ASSERT_NE(format, earlier);

    const struct {
        const char* what;
        std::string text;
        bool mismatch;
    } cases[] = {
        {"format's seal, written with &quot;", packet("Name=\"say &quot;hi&quot;\"", format), false},
        {"format's seal, value in apostrophes", packet("Name='say \"hi\"'", format), false},
        {"format's seal, &#34; in the file", packet("Name=\"say &#34;hi&#34;\"", format), false},
        {"earlier builds' seal", packet("Name=\"say &quot;hi&quot;\"", earlier), false},
        {"format's seal, one letter changed", packet("Name='say \"ho\"'", format), true},
        {"earlier builds' seal, one letter changed", packet("Name='say \"ho\"'", earlier), true},
    };
    for (const auto& c : cases) EXPECT_EQ(ChecksumMismatch(MustLoad(c.text)), c.mismatch) << c.what;

    // Sealing (descriptions, the uninstall record) follows the format too,
    // while the file keeps "&quot;".
    XmlDocument sealed = MustLoad(packet("Name='say \"hi\"'", 0));
    StampChecksum(sealed, ChecksumOver::StrippedRendering);
    EXPECT_EQ(XmlText(sealed), packet("Name=\"say &quot;hi&quot;\"", format));
    StampChecksum(sealed, ChecksumOver::Rendering);
    EXPECT_EQ(sealed.root.Attr("checksum"),
              std::to_string(static_cast<std::int32_t>(ReferenceCrc(packet("Name=\"say \"hi\"\"", ChecksumSeed)))));
}

TEST(XmlPacketTest, SafeIntAttrGivesZeroForWhatIsNoInteger) {
    XmlNode e = XmlNode::Element("e");
    const std::pair<const char*, std::int32_t> cases[] = {
        {"12", 12}, {" -7 ", -7}, {"+5", 5},          {"abc", 0},
        {"", 0},    {"1.5", 0},   {"99999999999", 0}, {"-2147483648", -2147483647 - 1},
        {"+-3", 0},
    };
    for (const auto& [value, expected] : cases) {
        e.SetAttr("n", value);
        EXPECT_EQ(SafeIntAttr(e, "n", 9), expected) << value;
    }
    EXPECT_EQ(SafeIntAttr(e, "missing", 9), 9);
    e.SetAttr("n", "abc");
    EXPECT_THROW(e.IntAttr("n", 0), XmlError);
}

TEST(XmlPacketTest, XmlUnescapeKeepsItsOrderQuirks) {
    const std::pair<const char*, const char*> cases[] = {
        {"&lt;b&gt;", "<b>"},
        {"a &amp; b", "a & b"},
        {"&LT;", "&LT;"},             // only upper case: the entity is not
                                      // looked for
        {"&lt; &LT; &Lt;", "< < <"},  // lower case present: every case replaced
        {"&amp;quot;", "\""},         // "&amp;" is handled before "&quot;"
        {"&amp;apos;", "'"},
        {"&amp;lt;", "&lt;"},  // ... but after "&lt;"
        {"&amp;gt;", "&gt;"},
        {"&quot;&apos;", "\"'"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(XmlUnescape(text), expected) << text;
}

TEST(XmlPacketTest, ReadItemUnescapesAndCutsTheComment) {
    XmlNode e = XmlNode::Element("item");
    e.SetAttr("ItemType", "2");
    e.SetAttr("Value", "a&amp;lt;b");
    e.SetAttr("ItemValue", "&quot;x&quot;");
    e.SetAttr("Comment", std::string(100, 'c'));
    EXPECT_EQ(ReadItem(e), (TItemData{2, "a&lt;b", "\"x\"", std::string(65, 'c')}));

    // Characters are counted, not bytes.
    std::string cyrillic;
    for (int i = 0; i < 70; ++i) cyrillic += "ж";
    e.SetAttr("Comment", cyrillic);
    EXPECT_EQ(ReadItem(e).Comment, cyrillic.substr(0, 65 * 2));

    EXPECT_EQ(ReadItem(XmlNode::Element("item")), TItemData{});
    e.SetAttr("ItemType", "two");
    EXPECT_THROW(ReadItem(e), XmlError);
}

TEST(XmlPacketTest, Cp1251PacketRoundTripsThroughAFile) {
    test::TempEnvironment env;
    XmlDocument doc = CreatePacket(kFileTypeUninstallRecord, "2.0", "", "", kDate);
    XmlNode& item = doc.root.AddElement("item");
    item.SetAttr("NameRoot", "/дані/Тека «Orvana»");
    item.SetAttr("NameValue", "文件.txt");  // no such characters in code page 1251

    const std::string path = (env.Root() / "record.uninst").string();
    env.WriteFile("record.uninst", "an older file, replaced whole");
    SavePacket(doc, path);
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes, XmlText(doc));
    EXPECT_NE(bytes.find("/\xE4\xE0\xED\xB3/\xD2\xE5\xEA\xE0 \xAB"
                         "Orvana\xBB"),
              std::string::npos);
    EXPECT_NE(bytes.find("&#25991;&#20214;.txt"), std::string::npos);

    const Result<XmlDocument> loaded = LoadXmlFile(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, doc);
    // Nothing is left beside the record from writing it.
    for (const auto& entry : std::filesystem::directory_iterator(env.Root()))
        EXPECT_FALSE(entry.path().extension() == ".part") << entry.path();
}

TEST(XmlPacketTest, Utf8DocumentIsReadAndRenderedAsUtf8) {
    const std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v=\"Тека\"/>";
    const XmlDocument doc = MustLoad(text);
    EXPECT_EQ(doc.root.Attr("v"), "Тека");
    EXPECT_EQ(XmlText(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a v=\"Тека\"/>");
    EXPECT_EQ(MustLoad("<a/>").declaration.size(), 0u);
}

// Found by fuzzing: a declaration in other letter case was kept, but the
// text was read as UTF-8 instead of the code page it declares, and its
// rendering could not be loaded again.
TEST(XmlPacketTest, ADeclarationInOtherLetterCaseDeclaresTheEncoding) {
    const XmlDocument doc = MustLoad("<?XmL version=\"1.0\" encoding=\"windows-1251\"?><a v=\"\xD2\xE5\xEA\xE0\"/>");
    EXPECT_EQ(doc.root.Attr("v"), "Тека");
    EXPECT_EQ(MustLoad(XmlText(doc)), doc);
    EXPECT_FALSE(LoadXmlDocument("<?XML version=\"1.0\" encoding=\"utf-16\"?><a/>").has_value());
}

TEST(XmlPacketTest, InputThatIsNoDocumentIsRefusedWithAReason) {
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep = "<a>" + deep + "</a>";
    const std::pair<std::string, const char*> cases[] = {
        {"< binary-xml >\x01\x02\x03\x04", "двійкову"},
        {std::string("\x00\x01\x02garbage\xFF", 11), "не документ XML"},
        {"", "не документ XML"},
        {"just text", "не документ XML"},
        {"<a></b>", "не документ XML"},
        // The parser's English description never reaches the message.
        {"<packet a=1/>", "не документ XML: хибний атрибут елемента (байт 10)"},
        {"<a></b>", "кінець елемента не відповідає його початку"},
        {"<a/><b/>", "більше одного кореневого"},
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><?xml encoding=\"utf-16\"?><a/>",
         "більше одного оголошення XML"},
        {"<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>", "кодування 'utf-16'"},
        {deep, "надто глибоко"},
    };
    for (const auto& [bytes, reason] : cases) {
        const Result<XmlDocument> loaded = LoadXmlDocument(bytes);
        EXPECT_FALSE(loaded) << bytes;
        if (!loaded) {
            EXPECT_NE(loaded.error().message.find(reason), std::string::npos) << loaded.error().message;
        }
    }
}

TEST(XmlPacketTest, FileThatCannotBeReadOrWrittenIsReported) {
    test::TempEnvironment env;
    EXPECT_FALSE(LoadXmlFile((env.Root() / "missing.xml").string()).has_value());
    EXPECT_FALSE(LoadXmlFile(env.Root().string()).has_value());
    EXPECT_THROW(SavePacket(NewXmlDocument("a"), (env.Root() / "no-folder" / "a.xml").string()), std::exception);
}

}  // namespace
}  // namespace orv
