#pragma once
// XML packets: the small document model that the uninstall record, the
// structure description and the content packets share, its loading from
// bytes or a file, its text rendering (which the packet checksum covers),
// the packet header and checksum, and the reading of one content item.
//
// Strings in the model are UTF-8. A document declared "windows-1251" is read
// from and rendered to code page 1251 bytes; a document declared "utf-8", or
// declaring no encoding, is read and rendered as UTF-8. The checksum always
// covers the bytes of the rendering, so it depends on the declared encoding.
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/Result.h"

namespace orv {

// An attribute that should be an integer and is not, or a document that
// cannot be rendered; the message names the attribute and its value.
class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class XmlNodeKind { Element, Text, Comment, CData };

struct XmlAttribute {
    std::string name;
    std::string value;

    bool operator==(const XmlAttribute&) const = default;
};

// One node of a document. Elements have a name, attributes in the order in
// which they were first set, and child nodes in document order; text,
// comment and CDATA nodes carry their text in `value`. Names compare
// exactly, as XML's do.
struct XmlNode {
    XmlNodeKind kind = XmlNodeKind::Element;
    std::string name;
    std::string value;
    std::vector<XmlAttribute> attributes;
    std::vector<XmlNode> children;

    static XmlNode Element(std::string name);

    bool IsElement() const { return kind == XmlNodeKind::Element; }

    // The attribute's value, or nullptr when the element has none of that name.
    const std::string* FindAttr(std::string_view attr) const;
    // The attribute's text; fallback when it is missing.
    std::string Attr(std::string_view attr, std::string_view fallback = {}) const;
    // The attribute as a decimal integer (blanks around it and a sign
    // allowed); fallback when it is missing. Throws XmlError when the value
    // is not an integer or does not fit.
    std::int32_t IntAttr(std::string_view attr, std::int32_t fallback) const;
    std::int64_t Int64Attr(std::string_view attr, std::int64_t fallback) const;

    // Setting an attribute again keeps its place; a new one is appended.
    void SetAttr(std::string_view attr, std::string_view value);
    void SetIntAttr(std::string_view attr, std::int64_t value);  // signed decimal
    void SetBoolAttr(std::string_view attr, bool value);         // "0" or "1"
    // "yyyy-mm-ddT00-00-00": the packets carry dates without a time of day.
    void SetDateAttr(std::string_view attr, std::chrono::year_month_day date);

    // Appends a child element and returns it (valid until the next append).
    XmlNode& AddElement(std::string elementName);
    // The child elements, in document order.
    std::vector<const XmlNode*> Elements() const;
    // The text and CDATA children joined.
    std::string Text() const;

    bool operator==(const XmlNode&) const = default;
};

// A document: the declaration's pseudo-attributes in their order (empty
// when the document has none) and the root element.
struct XmlDocument {
    std::vector<XmlAttribute> declaration;
    XmlNode root;

    // The declared encoding, lower case; empty when none is declared.
    std::string Encoding() const;

    bool operator==(const XmlDocument&) const = default;
};

// A document with a declaration of version "1.0" and the given encoding.
XmlDocument NewXmlDocument(std::string rootName, std::string encoding = "windows-1251");

// Loading never throws: input that is not well-formed XML, holds no root
// element, is in the binary XML form (which this system does not read) or
// declares an encoding other than windows-1251 or UTF-8 gives a failure
// that says why.
Result<XmlDocument> LoadXmlDocument(std::string_view bytes);
Result<XmlDocument> LoadXmlFile(const std::string& path);

// The document's text as this system writes it, in the bytes of its
// declared encoding: the declaration, then every element on a new line (CR
// LF) indented by two spaces per level; "&", "<" and ">" are escaped, and in
// attribute values the double quotation mark too. Characters that code
// page 1251 lacks are written as character references in text and
// attribute values. Elements without children close with "/>". The
// checksum covers the same text except that a quotation mark inside an
// attribute value stays as it is, as the packet format defines.
std::string XmlText(const XmlDocument& document);

// Replaces the file at path whole with the document's text; a reader never
// meets a half-written packet. Throws when the file cannot be written.
void SavePacket(const XmlDocument& document, const std::string& path);

// The packet header.
inline constexpr const char* kPacketRoot = "packet";
inline constexpr const char* kPacketCopyright = "Copyright (c) Kelmar";
inline constexpr std::int32_t kFileTypeStructure = 4;
inline constexpr std::int32_t kFileTypeUninstallRecord = 5;

// The start value of the checksum register and the value the "checksum"
// attribute holds while the checksum is computed. Everything that makes or
// checks a packet uses this one value (see docs/format-packet.md).
inline constexpr std::uint32_t ChecksumSeed = 0x4B4C4D52;

// A new packet: root "packet" with the attributes version, copyright,
// filetype, sender, receiver, date, processed (0), procdate (empty),
// reccount (0) and checksum (ChecksumSeed), in this order.
XmlDocument CreatePacket(std::int32_t fileType, std::string_view version, std::string_view sender,
                         std::string_view receiver, std::chrono::year_month_day date);

// Today's date in the local time zone.
std::chrono::year_month_day LocalToday();

// CRC-32 of the common zip table (reflected polynomial 0xEDB88320) with the
// register starting at ChecksumSeed and no final inversion.
std::uint32_t PacketCrc(std::string_view text);

// The text without any TAB, LF, CR and space characters.
std::string StripWhiteSpace(std::string_view text);

// What a checksum covers: the rendering as it is (the uninstall record), or
// the rendering with all white space removed (the structure description,
// so that re-indenting it does not matter).
enum class ChecksumOver { Rendering, StrippedRendering };

// The checksum of the document with its "checksum" attribute at
// ChecksumSeed, over the format's rendering (a quotation mark inside a
// value unescaped); the document itself is not changed.
std::uint32_t PacketChecksum(const XmlDocument& document, ChecksumOver over);
// Sets the root's "checksum" to PacketChecksum, as a signed 32-bit number.
void StampChecksum(XmlDocument& document, ChecksumOver over);
// True when the stored checksum matches neither the stripped rendering of
// the format nor that of earlier builds, which wrote a quotation mark inside
// a value as "&quot;". A missing or non-numeric "checksum" counts as 0,
// which nearly always mismatches. Never throws.
bool ChecksumMismatch(const XmlDocument& document);

// The attribute as an integer; fallback when missing, 0 when it is no integer.
std::int32_t SafeIntAttr(const XmlNode& element, std::string_view attr, std::int32_t fallback);

// For "&lt;", "&gt;", "&amp;", "&quot;" and "&apos;" in this order: when
// the text holds the entity in lower case, every occurrence in any letter
// case is replaced. The order matters: "&amp;quot;" ends as a quotation
// mark, while "&amp;lt;" ends as "&lt;".
std::string XmlUnescape(std::string_view text);

// One content item of a registry or shortcut packet.
inline constexpr std::size_t kItemCommentLength = 65;
struct TItemData {
    std::int32_t ItemType = 0;
    std::string Value;
    std::string ItemValue;
    std::string Comment;  // at most kItemCommentLength characters

    bool operator==(const TItemData&) const = default;
};

// Reads "ItemType" (0 when missing), and "Value", "ItemValue" and
// "Comment" unescaped with XmlUnescape. Throws XmlError when "ItemType" is
// present but no integer.
TItemData ReadItem(const XmlNode& element);

}  // namespace orv
