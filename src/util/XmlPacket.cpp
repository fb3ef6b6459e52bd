/*
 * Turns XML bytes into a tree of XmlNode values and back, and seals such trees with a checksum.
 * Loading parses with pugixml, copies the result into the model and drops the parser's document;
 * rendering walks the model recursively in UTF-8 and converts to code page 1251 at the very end.
 * The checksum is taken over a fresh rendering of a copy whose "checksum" attribute holds
 * ChecksumSeed, so attribute order, indentation and escaping are all part of the format. A packet
 * is therefore created, filled, stamped with StampChecksum and only then saved, because a later
 * change makes the stamp stale.
 */
#include "util/XmlPacket.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <pugixml.hpp>

#include "platform/FileSystem.h"
#include "util/AtomicFile.h"
#include "util/Cp1251.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

constexpr std::string_view kBinaryXmlMark = "< binary-xml >";
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kIndent = "  ";
// Deeper documents are refused on loading, so that neither the conversion
// nor the rendering (both recursive) can run out of stack on hostile input.
constexpr int kMaxDepth = 256;

// Compares exactly, so the name must already be in lower case, as XmlDocument::Encoding and
// LoadXmlDocument supply it.
bool IsCp1251(std::string_view encoding) {
    return encoding == "windows-1251" || encoding == "cp1251";
}

bool IsUtf8(std::string_view encoding) {
    return encoding.empty() || encoding == "utf-8" || encoding == "utf8";
}

// Reads the whole text as one signed 64-bit number. An empty text, trailing characters as in
// "12a", and values beyond 64 bits all give nullopt.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // from_chars accepts a minus but no plus, so the plus is removed by hand. Without the check
    // for a following minus, "+-5" would be read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
    return value;
}

[[noreturn]] void ThrowNoInteger(std::string_view attr, const std::string& value) {
    throw XmlError(Format("атрибут %s: '%s' не є цілим числом", {std::string(attr), value}));
}

// The character has a byte in code page 1251.
bool FitsCp1251(char32_t cp) {
    // The conversion is taken to have failed when it yields "?", so a real question mark has to be
    // accepted before that test.
    if (cp < 0x80 || cp == U'?') return true;
    std::string one;
    AppendUtf8(one, cp);
    return Utf8ToCp1251(one) != "?";
}

enum class EscapeQuote { No, Yes };

// Escapes markup characters and, for a code page 1251 document, writes the
// characters the code page lacks as references, so a file name in any
// script survives the record.
void AppendEscaped(std::string& out, std::string_view text, EscapeQuote quote, bool cp1251) {
    // NextUtf8 advances pos past what it read, so start to pos is the source of one character.
    // Bytes that do not decode are copied as they stand.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const auto cp = NextUtf8(text, pos);
        if (!cp) {
            out.append(text.substr(start, pos - start));
            continue;
        }
        switch (*cp) {
            case U'&': out += "&amp;"; break;
            case U'<': out += "&lt;"; break;
            case U'>': out += "&gt;"; break;
            case U'"': out += quote == EscapeQuote::Yes ? "&quot;" : "\""; break;
            default:
                // For example, U+4E2D becomes "&#20013;" in a code page 1251 document and stays as
                // its UTF-8 bytes in any other.
                if (cp1251 && !FitsCp1251(*cp))
                    out += "&#" + std::to_string(static_cast<std::uint32_t>(*cp)) + ";";
                else
                    out.append(text.substr(start, pos - start));
        }
    }
}

// How a quotation mark inside an attribute value is rendered: as "&quot;"
// in the files this program writes, so that they are well-formed XML, and
// as itself in the rendering that the packet format defines for the
// checksum.
struct Rendering {
    bool cp1251 = false;
    EscapeQuote quote = EscapeQuote::Yes;
};

void AppendAttributes(std::string& out, const std::vector<XmlAttribute>& attributes, Rendering how) {
    for (const XmlAttribute& a : attributes) {
        out += ' ';
        out += a.name;
        out += "=\"";
        AppendEscaped(out, a.value, how.quote, how.cp1251);
        out += '"';
    }
}

// Appends one node and everything below it. An element starts its own line, but its end tag
// follows the last child directly: a root "a" with one empty child "b" gives CR LF, "<a>", CR LF,
// two spaces, "<b/></a>". Changing this layout changes the checksums taken over
// ChecksumOver::Rendering.
void Render(std::string& out, const XmlNode& node, int level, Rendering how) {
    switch (node.kind) {
        case XmlNodeKind::Text: AppendEscaped(out, node.value, EscapeQuote::No, how.cp1251); return;
        // Comments and CDATA are written verbatim, because XML recognises no entities or character
        // references inside them.
        case XmlNodeKind::Comment: out += "<!--" + node.value + "-->"; return;
        case XmlNodeKind::CData: out += "<![CDATA[" + node.value + "]]>"; return;
        case XmlNodeKind::Element: break;
    }
    out += kLineBreak;
    for (int i = 0; i < level; ++i) out += kIndent;
    out += '<';
    out += node.name;
    AppendAttributes(out, node.attributes, how);
    if (node.children.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    for (const XmlNode& child : node.children) Render(out, child, level + 1, how);
    out += "</" + node.name + ">";
}

std::vector<XmlAttribute> AttributesOf(const pugi::xml_node& node) {
    std::vector<XmlAttribute> out;
    for (const pugi::xml_attribute a : node.attributes()) out.push_back({a.name(), a.value()});
    return out;
}

// Converts a parsed element; false when the document nests deeper than we read.
bool Convert(const pugi::xml_node& from, XmlNode& to, int depth) {
    // The root is converted at depth 0, so elements down to depth 256 are accepted and one at 257
    // refuses the whole document. The false result travels up through every caller.
    if (depth > kMaxDepth) return false;
    to = XmlNode::Element(from.name());
    to.attributes = AttributesOf(from);
    for (const pugi::xml_node child : from.children()) {
        XmlNode node;
        switch (child.type()) {
            case pugi::node_element:
                if (!Convert(child, node, depth + 1)) return false;
                break;
            case pugi::node_pcdata: node.kind = XmlNodeKind::Text; break;
            case pugi::node_cdata: node.kind = XmlNodeKind::CData; break;
            case pugi::node_comment: node.kind = XmlNodeKind::Comment; break;
            default: continue;  // processing instructions carry nothing we read
        }
        // An element keeps its text in child nodes, so only the other kinds take a value here.
        if (!node.IsElement()) node.value = child.value();
        to.children.push_back(std::move(node));
    }
    return true;
}

// The default options drop the declaration and comments. The declaration is needed to learn the
// encoding, and comments must stay in the model because the rendering, and so the checksum,
// includes them. Text made up only of white space is still dropped, so the indentation of the
// input does not pile up on that of Render.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;

pugi::xml_parse_result Parse(pugi::xml_document& doc, std::string_view text) {
    // Naming the encoding keeps the parser from guessing it, so the first pass takes code page
    // 1251 bytes unchanged. load_buffer parses its own copy, which is why the text may be a
    // temporary.
    return doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
}

// The parser's own description is English; the protocol says what is
// wrong in the document, and where.
std::string ParseFailure(const pugi::xml_parse_result& result) {
    const char* what = "текст не є розміткою XML";
    switch (result.status) {
        case pugi::status_out_of_memory: what = "документ не вміщається в пам'яті"; break;
        case pugi::status_bad_pi: what = "хибна інструкція обробки"; break;
        case pugi::status_bad_comment: what = "хибний коментар"; break;
        case pugi::status_bad_cdata: what = "хибний розділ CDATA"; break;
        case pugi::status_bad_doctype: what = "хибне оголошення типу документа"; break;
        case pugi::status_bad_pcdata: what = "хибний текст"; break;
        case pugi::status_bad_start_element: what = "хибний початок елемента"; break;
        case pugi::status_bad_attribute: what = "хибний атрибут елемента"; break;
        case pugi::status_bad_end_element: what = "хибний кінець елемента"; break;
        case pugi::status_end_element_mismatch: what = "кінець елемента не відповідає його початку"; break;
        case pugi::status_no_document_element: what = "у ньому немає кореневого елемента"; break;
        default: break;
    }
    return Format("не документ XML: %s (байт %d)", {what, static_cast<std::int64_t>(result.offset)});
}

// Folds only A to Z and ignores the locale; every other byte must match exactly.
bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

XmlNode XmlNode::Element(std::string name) {
    XmlNode node;
    node.name = std::move(name);
    return node;
}

// Returns the first match, as a pointer into the attributes vector; adding an attribute may move
// the storage and leave the pointer dangling.
const std::string* XmlNode::FindAttr(std::string_view attr) const {
    for (const XmlAttribute& a : attributes) {
        if (a.name == attr) return &a.value;
    }
    return nullptr;
}

std::string XmlNode::Attr(std::string_view attr, std::string_view fallback) const {
    const std::string* value = FindAttr(attr);
    return value ? *value : std::string(fallback);
}

// The fallback covers only a missing attribute: one that is present but empty throws. The number
// is read in 64 bits first, so that 3000000000 is recognised as out of range instead of wrapping
// to a negative value.
std::int32_t XmlNode::IntAttr(std::string_view attr, std::int32_t fallback) const {
    const std::string* value = FindAttr(attr);
    if (!value) return fallback;
    const auto number = ParseDecimal(*value);
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max())
        ThrowNoInteger(attr, *value);
    return static_cast<std::int32_t>(*number);
}

std::int64_t XmlNode::Int64Attr(std::string_view attr, std::int64_t fallback) const {
    const std::string* value = FindAttr(attr);
    if (!value) return fallback;
    const auto number = ParseDecimal(*value);
    if (!number) ThrowNoInteger(attr, *value);
    return *number;
}

// The place of an attribute decides where it is rendered, so overwriting in place keeps the rest
// of the text, and what the checksum covers, in the same order.
void XmlNode::SetAttr(std::string_view attr, std::string_view value) {
    for (XmlAttribute& a : attributes) {
        if (a.name == attr) {
            a.value = value;
            return;
        }
    }
    attributes.push_back({std::string(attr), std::string(value)});
}

void XmlNode::SetIntAttr(std::string_view attr, std::int64_t value) {
    SetAttr(attr, std::to_string(value));
}

void XmlNode::SetBoolAttr(std::string_view attr, bool value) {
    SetAttr(attr, value ? "1" : "0");
}

// The precision in the format pads with zeros: 5 March 2024 becomes "2024-03-05T00-00-00". Hyphens
// stand in the time part too, where ISO 8601 has colons.
void XmlNode::SetDateAttr(std::string_view attr, std::chrono::year_month_day date) {
    char text[40];
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2dT%.2d-%.2d-%.2d", static_cast<int>(date.year()),
                  static_cast<int>(static_cast<unsigned>(date.month())),
                  static_cast<int>(static_cast<unsigned>(date.day())), 0, 0, 0);
    SetAttr(attr, text);
}

XmlNode& XmlNode::AddElement(std::string elementName) {
    children.push_back(Element(std::move(elementName)));
    return children.back();
}

// The pointers lead into children and are good only until that vector changes or the node is
// destroyed.
std::vector<const XmlNode*> XmlNode::Elements() const {
    std::vector<const XmlNode*> out;
    for (const XmlNode& child : children) {
        if (child.IsElement()) out.push_back(&child);
    }
    return out;
}

// Joins direct children only; text inside nested elements and comments is left out.
std::string XmlNode::Text() const {
    std::string out;
    for (const XmlNode& child : children) {
        if (child.kind == XmlNodeKind::Text || child.kind == XmlNodeKind::CData) out += child.value;
    }
    return out;
}

std::string XmlDocument::Encoding() const {
    for (const XmlAttribute& a : declaration) {
        if (a.name == "encoding") return LowerCase(a.value);
    }
    return {};
}

XmlDocument NewXmlDocument(std::string rootName, std::string encoding) {
    XmlDocument doc;
    doc.declaration = {{"version", "1.0"}, {"encoding", std::move(encoding)}};
    doc.root = XmlNode::Element(std::move(rootName));
    return doc;
}

// Parses once to find the declared encoding and, for code page 1251, a second time from converted
// text. The checks on the document's top level run after that, on whichever parse was last.
Result<XmlDocument> LoadXmlDocument(std::string_view bytes) {
    if (bytes.size() > kBinaryXmlMark.size() && bytes.starts_with(kBinaryXmlMark))
        return Fail("не документ XML: двійкову форму XML майстер не читає");

    pugi::xml_document doc;
    pugi::xml_parse_result parsed = Parse(doc, bytes);
    if (!parsed) return Fail(ParseFailure(parsed));

    // The parser takes "<?XML" in any letter case as the declaration; it is
    // found by its kind, as below, so that the encoding that the document
    // is read in is the one it declares and keeps.
    pugi::xml_node declaration;
    for (const pugi::xml_node node : doc.children())
        if (node.type() == pugi::node_declaration && !declaration) declaration = node;
    // Without a declaration the empty node handle yields an empty string, which IsUtf8 accepts.
    // The name is copied into a string because a second Parse clears doc and leaves the
    // declaration handle invalid.
    const std::string encoding = LowerCase(declaration.attribute("encoding").value());
    if (IsCp1251(encoding)) {
        // The markup is ASCII, so the first parse found the declaration; the
        // values are read again from the text turned into UTF-8.
        parsed = Parse(doc, Cp1251ToUtf8(bytes));
        if (!parsed) return Fail(ParseFailure(parsed));
    } else if (!IsUtf8(encoding)) {
        return Fail(Format("не документ XML, який майстер читає: кодування '%s'", {encoding}));
    }

    XmlDocument result;
    int roots = 0, declarations = 0;
    for (const pugi::xml_node node : doc.children()) {
        if (node.type() == pugi::node_declaration) {
            // The encoding was taken from the first declaration; a second
            // one could declare another, which the rendering would then use.
            if (declarations++ > 0) return Fail("не документ XML: у ньому більше одного оголошення XML");
            result.declaration = AttributesOf(node);
        } else if (node.type() == pugi::node_element) {
            // The parser itself accepts several elements side by side at the top level, so they
            // are counted here.
            if (++roots > 1) return Fail("не документ XML: у ньому більше одного кореневого елемента");
            if (!Convert(node, result.root, 0)) return Fail("не документ XML: елементи вкладено надто глибоко");
        } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            return Fail("не документ XML: текст поза кореневим елементом");
        }
    }
    if (roots == 0) return Fail("не документ XML: у ньому немає кореневого елемента");
    return result;
}

Result<XmlDocument> LoadXmlFile(const std::string& path) {
    std::error_code ec;
    // A directory or a missing path stops here; passing ec makes the query report a failure as
    // false instead of throwing.
    if (!std::filesystem::is_regular_file(platform::Utf8Path(path), ec))
        return Fail(Format("неможливо відкрити файл '%s'", {path}));
    std::ifstream in(platform::Utf8Path(path), std::ios::binary);
    if (!in.is_open()) return Fail(Format("неможливо відкрити файл '%s'", {path}));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail(Format("неможливо прочитати файл '%s'", {path}));
    return LoadXmlDocument(bytes);
}

namespace {

// Characters that code page 1251 lacks are already references in text and attribute values when
// the finished string is converted. With no declaration the output begins with the line break that
// Render puts before the root.
std::string RenderDocument(const XmlDocument& document, EscapeQuote quote) {
    const Rendering how{IsCp1251(document.Encoding()), quote};
    std::string out;
    if (!document.declaration.empty()) {
        out += "<?xml";
        AppendAttributes(out, document.declaration, how);
        out += "?>";
    }
    Render(out, document.root, 0, how);
    return how.cp1251 ? Utf8ToCp1251(out) : out;
}

// The checksum of a document whose "checksum" attribute is at ChecksumSeed.
std::uint32_t ChecksumOf(const XmlDocument& sealed, ChecksumOver over, EscapeQuote quote) {
    // White space is removed after the rendering is complete, so blanks within values and between
    // attributes go as well as the indentation.
    const std::string text = RenderDocument(sealed, quote);
    return PacketCrc(over == ChecksumOver::Rendering ? text : StripWhiteSpace(text));
}

// Works on a copy, so the stored checksum survives in the original. The attribute then reads
// "1263291730"; if it was missing, it is added at the end.
XmlDocument WithSeed(const XmlDocument& document) {
    XmlDocument sealed = document;
    sealed.root.SetIntAttr("checksum", static_cast<std::int32_t>(ChecksumSeed));
    return sealed;
}

}  // namespace

std::string XmlText(const XmlDocument& document) {
    return RenderDocument(document, EscapeQuote::Yes);
}

void SavePacket(const XmlDocument& document, const std::string& path) {
    // The text is complete before the replacement begins, so an exception while rendering leaves
    // the existing file untouched.
    const std::string text = XmlText(document);
    WriteFileReplacing(path, [&](std::ostream& out) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return true;
    });
}

// The order of the calls below is the order of the attributes in the file. The checksum is only
// the seed at this point, so the caller still has to run StampChecksum after filling the packet.
XmlDocument CreatePacket(std::int32_t fileType, std::string_view version, std::string_view sender,
                         std::string_view receiver, std::chrono::year_month_day date) {
    XmlDocument doc = NewXmlDocument(kPacketRoot);
    XmlNode& root = doc.root;
    root.SetAttr("version", version);
    root.SetAttr("copyright", kPacketCopyright);
    root.SetIntAttr("filetype", fileType);
    root.SetAttr("sender", sender);
    root.SetAttr("receiver", receiver);
    root.SetDateAttr("date", date);
    root.SetBoolAttr("processed", false);
    root.SetAttr("procdate", "");
    root.SetIntAttr("reccount", 0);
    root.SetIntAttr("checksum", static_cast<std::int32_t>(ChecksumSeed));
    return doc;
}

std::chrono::year_month_day LocalToday() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
    return std::chrono::year{local->tm_year + 1900} / std::chrono::month{static_cast<unsigned>(local->tm_mon + 1)} /
           std::chrono::day{static_cast<unsigned>(local->tm_mday)};
}

std::uint32_t PacketCrc(std::string_view text) {
    // zlib's crc32 inverts the register before and after; undoing both
    // inversions leaves the plain table run from ChecksumSeed.
    uLong crc = ~static_cast<uLong>(ChecksumSeed) & 0xFFFFFFFFu;
    const auto* data = reinterpret_cast<const Bytef*>(text.data());
    for (std::size_t left = text.size(); left > 0;) {
        // zlib takes a 32-bit length, so longer text is fed in pieces of at most 1 GiB. Each call
        // continues from the previous result, and the split does not affect the value. Empty text
        // skips the loop and returns ChecksumSeed.
        const uInt chunk = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        crc = crc32(crc, data, chunk);
        data += chunk;
        left -= chunk;
    }
    return ~static_cast<std::uint32_t>(crc);
}

// Works on bytes, which is correct in both encodings: neither UTF-8 nor code page 1251 uses these
// four values within another character. A no-break space is kept.
std::string StripWhiteSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') out += c;
    }
    return out;
}

std::uint32_t PacketChecksum(const XmlDocument& document, ChecksumOver over) {
    return ChecksumOf(WithSeed(document), over, EscapeQuote::No);
}

void StampChecksum(XmlDocument& document, ChecksumOver over) {
    // A checksum with its top bit set is stored as a negative number, 0xFFFFFFFF as "-1", because
    // IntAttr accepts only the signed 32-bit range. ChecksumMismatch casts it back to unsigned.
    document.root.SetIntAttr("checksum", static_cast<std::int32_t>(PacketChecksum(document, over)));
}

// Tries stripped renderings only. A packet stamped over ChecksumOver::Rendering has to be compared
// with PacketChecksum for that mode instead.
bool ChecksumMismatch(const XmlDocument& document) {
    const auto stored = static_cast<std::uint32_t>(SafeIntAttr(document.root, "checksum", 0));
    const XmlDocument sealed = WithSeed(document);
    if (stored == ChecksumOf(sealed, ChecksumOver::StrippedRendering, EscapeQuote::No)) return false;
    // Earlier builds of this system's own sealer took the checksum over the
    // rendering with "&quot;"; the descriptions they sealed still verify.
    // Without a quotation mark in a value both renderings are one text.
    return stored != ChecksumOf(sealed, ChecksumOver::StrippedRendering, EscapeQuote::Yes);
}

// The fallback applies only to a missing attribute; text that is no number and numbers beyond 32
// bits both give 0, whatever the fallback is.
std::int32_t SafeIntAttr(const XmlNode& element, std::string_view attr, std::int32_t fallback) {
    try {
        return element.IntAttr(attr, fallback);
    } catch (const XmlError&) {
        return 0;
    }
}

std::string XmlUnescape(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"},
    };
    std::string out(text);
    for (const auto& [entity, character] : kEntities) {
        // This test is case-sensitive although the replacement is not: "&LT;" alone stays as it
        // is, while in "&LT;&lt;" both are replaced.
        if (out.find(entity) == std::string::npos) continue;
        std::string next;
        next.reserve(out.size());
        for (std::size_t i = 0; i < out.size();) {
            // Near the end of the text substr returns fewer characters, and the length test in the
            // comparison then makes it no match.
            if (AsciiEqualIgnoringCase(std::string_view(out).substr(i, entity.size()), entity)) {
                next += character;
                i += entity.size();
            } else {
                next += out[i++];
            }
        }
        // The next entity is searched for in this result, so characters produced by one pass can
        // form an entity for a later one.
        out = std::move(next);
    }
    return out;
}

// The parser has already decoded entities once, so this is a second level: "&amp;lt;" in the file
// arrives as "&lt;" and ends as "<".
TItemData ReadItem(const XmlNode& element) {
    TItemData item;
    item.ItemType = element.IntAttr("ItemType", 0);
    item.Value = XmlUnescape(element.Attr("Value"));
    item.ItemValue = XmlUnescape(element.Attr("ItemValue"));
    const std::string comment = XmlUnescape(element.Attr("Comment"));
    // The cut counts characters, so a Cyrillic comment is never cut inside one.
    std::size_t end = 0;
    // NextUtf8 moves end by one whole character, so 65 Cyrillic letters keep all their 130 bytes.
    // A shorter comment stops the loop at its end and is kept whole.
    for (std::size_t n = 0; n < kItemCommentLength && end < comment.size(); ++n) NextUtf8(comment, end);
    item.Comment = comment.substr(0, end);
    return item;
}

}  // namespace orv
