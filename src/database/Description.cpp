// Reading the structure description "orvana.dbs": an XML packet of file
// type 4 whose root holds one element per table, with "field" and "index"
// children.
#include <charconv>

#include "database/TableChecker.h"
#include "util/StringUtils.h"
#include "util/XmlPacket.h"

namespace orv {

namespace {

constexpr std::size_t kNameLength = 25;
constexpr std::size_t kFieldNamesLength = 150;
constexpr std::size_t kOptionsLength = 7;

// The first count characters (not bytes) of a UTF-8 text.
std::string FirstChars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) NextUtf8(text, pos);
    return std::string(text.substr(0, pos));
}

// "Type": a number when it starts with a digit (0 when it is none), kept in
// 8 bits; otherwise the name of a type, 255 for a name that is no type.
std::uint8_t TypeCode(const std::string& text) {
    if (text.empty()) return 0;
    if (text[0] >= '0' && text[0] <= '9') {
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size()) return 0;
        return static_cast<std::uint8_t>(value & 0xFF);
    }
    return FieldTypeByName(text).value_or(255);
}

// "Version": 1 when it is missing or no number.
std::uint16_t VersionOf(const XmlNode& element) {
    try {
        return static_cast<std::uint16_t>(element.IntAttr("Version", 1));
    } catch (const XmlError&) {
        return 1;
    }
}

}  // namespace

Result<void> TableChecker::ParseDescription(const std::optional<std::string>& stream) {
    if (!stream || stream->empty()) return Fail(ReportKey("cxBadFileFormat", descriptionPath_));
    const Result<XmlDocument> loaded = LoadXmlDocument(*stream);
    if (!loaded) return Fail(ReportKey("cxBadFileFormat", descriptionPath_));
    if (ChecksumMismatch(*loaded)) return Fail(ReportKey("cxBadCRC", descriptionPath_));
    const XmlNode& root = loaded->root;
    std::vector<TableDescription> tables;
    std::vector<std::int32_t> ids;
    try {
        if (root.IntAttr("filetype", 0) != kFileTypeStructure)
            return Fail(ReportKey("cxBadFileFormat", descriptionPath_));
        for (const XmlNode* element : root.Elements()) {
            const std::string name = element->Attr("Name");
            if (name.empty() || element->children.empty()) continue;
            ids.push_back(SafeIntAttr(*element, "ID", 0));
            TableDescription table;
            table.Name = name;
            table.Version = VersionOf(*element);
            for (const XmlNode* child : element->Elements()) {
                if (SameText(child->name, "field")) {
                    if (!table.Fields) table.Fields.emplace();
                    table.Fields->push_back({FirstChars(child->Attr("Name"), kNameLength),
                                             TypeCode(child->Attr("Type")), child->IntAttr("Size", 0)});
                } else if (SameText(child->name, "index")) {
                    table.Indexes.push_back({FirstChars(child->Attr("Name"), kNameLength),
                                             FirstChars(child->Attr("FieldNames"), kFieldNamesLength),
                                             FirstChars(child->Attr("Options"), kOptionsLength)});
                }
            }
            tables.push_back(std::move(table));
        }
    } catch (const XmlError&) {
        // A "filetype" or "Size" that is no number makes the file no
        // description; it must not end the whole task.
        return Fail(ReportKey("cxBadFileFormat", descriptionPath_));
    }
    descriptions_ = std::move(tables);
    tableIds_ = std::move(ids);
    return {};
}

}  // namespace orv
