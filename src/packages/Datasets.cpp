// The dataset lists of a structure description (Kind 97): which datasets it
// holds, with which version, and what fields and indexes each has.
#include <algorithm>
#include <charconv>
#include <pugixml.hpp>

#include "packages/Package.h"
#include "util/Cp1251.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

// The declared encoding of an XML text, lower case; empty when none is declared.
std::string DeclaredEncoding(std::string_view text) {
    if (!text.starts_with("<?xml")) return {};
    const std::string_view decl = text.substr(0, text.find("?>"));
    const std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    const std::size_t open = decl.find_first_of("\"'", at);
    if (open == std::string_view::npos) return {};
    const std::size_t close = decl.find(decl[open], open + 1);
    if (close == std::string_view::npos) return {};
    return LowerCase(decl.substr(open + 1, close - open - 1));
}

// Packets are written in code page 1251 and say so in their declaration;
// they are turned into UTF-8 before parsing, as all text is in memory.
bool LoadXml(const std::string& data, pugi::xml_document& doc) {
    const std::string encoding = DeclaredEncoding(data);
    pugi::xml_parse_result result;
    if (encoding == "windows-1251" || encoding == "cp1251") {
        const std::string text = Cp1251ToUtf8(data);
        result = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    } else {
        result = doc.load_buffer(data.data(), data.size());
    }
    return result && doc.document_element();
}

// The description of a package parsed once, or nothing for a package that
// is not a structure description or cannot be read as one.
struct Description {
    pugi::xml_document doc;
    bool ok = false;
};

void Parse(TORVPackage& package, Description& d) {
    if (package.Record.Kind != kKindStructure) return;
    const auto data = package.Payload();
    d.ok = data && *data && LoadXml(**data, d.doc);
}

// A "Version" attribute that is missing or not a whole number counts as 1.
int VersionNumber(const pugi::xml_attribute& attr) {
    const std::string text = Trim(attr.as_string());
    int value = 0;
    const char* end = text.data() + text.size();
    const char* first = text.data();
    if (first != end && *first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, end, value);
    return text.empty() || ec != std::errc() || ptr != end ? 1 : value;
}

TDatasetVersions VersionsOf(const Description& d) {
    TDatasetVersions list;
    if (!d.ok) return list;
    for (const pugi::xml_node node : d.doc.document_element().children("dataset"))
        list.push_back({LowerCase(node.attribute("Name").as_string()), VersionNumber(node.attribute("Version"))});
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    return list;
}

std::vector<std::string> ItemsOf(const Description& d, std::string_view datasetName, DatasetItemKind which) {
    std::vector<std::string> lines;
    if (!d.ok) return lines;
    const bool fields = which == DatasetItemKind::Fields;
    const char* element = fields ? "field" : "index";
    const char* first = fields ? "Type" : "FieldNames";
    const char* second = fields ? "Size" : "Options";
    for (const pugi::xml_node dataset : d.doc.document_element().children("dataset")) {
        if (!SameText(dataset.attribute("Name").as_string(), datasetName)) continue;
        for (const pugi::xml_node item : dataset.children()) {
            if (item.type() != pugi::node_element || !SameText(item.name(), element)) continue;
            lines.push_back(LowerCase(std::string(item.attribute("Name").as_string()) + "|" +
                                      item.attribute(first).as_string() + "|" + item.attribute(second).as_string()));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string ItemsText(const Description& d, std::string_view datasetName, DatasetItemKind which) {
    std::string text;
    for (const std::string& line : ItemsOf(d, datasetName, which)) text += line + "\r\n";
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
    return text;
}

const DatasetVersion* FindDataset(const TDatasetVersions& list, const std::string& name) {
    const auto at = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v.Name == name; });
    return at == list.end() ? nullptr : &*at;
}

}  // namespace

TDatasetVersions TORVPackage::DatasetVersions() {
    Description d;
    Parse(*this, d);
    return VersionsOf(d);
}

std::vector<std::string> TORVPackage::DatasetItems(std::string_view datasetName, DatasetItemKind which) {
    Description d;
    Parse(*this, d);
    return ItemsOf(d, datasetName, which);
}

std::string TORVPackage::DatasetItemsText(std::string_view datasetName, DatasetItemKind which) {
    Description d;
    Parse(*this, d);
    return ItemsText(d, datasetName, which);
}

std::optional<std::vector<std::string>> ChangedDatasets(TORVPackage* oldPackage, TORVPackage* newPackage) {
    if (!oldPackage || !newPackage) return std::nullopt;
    const TDatasetVersions newVersions = newPackage->DatasetVersions();
    const TDatasetVersions oldVersions = oldPackage->DatasetVersions();
    std::vector<std::string> changed;
    for (const DatasetVersion& v : newVersions) {
        const DatasetVersion* old = FindDataset(oldVersions, v.Name);
        if (old && old->Version != v.Version) changed.push_back(v.Name);
    }
    if (changed.empty()) return std::nullopt;
    std::sort(changed.begin(), changed.end());
    return changed;
}

std::optional<std::vector<std::string>> RestructuredDatasets(TORVPackage* oldPackage, TORVPackage* newPackage) {
    if (!newPackage) return std::nullopt;
    // Each description is parsed once here, however many datasets it has.
    Description newDesc, oldDesc;
    Parse(*newPackage, newDesc);
    std::vector<std::string> result;
    const TDatasetVersions newVersions = VersionsOf(newDesc);
    if (!oldPackage) {
        for (const DatasetVersion& v : newVersions) result.push_back(v.Name);
        return result;
    }
    Parse(*oldPackage, oldDesc);
    const TDatasetVersions oldVersions = VersionsOf(oldDesc);
    for (const DatasetVersion& v : newVersions) {
        const bool same = FindDataset(oldVersions, v.Name) &&
                          ItemsText(newDesc, v.Name, DatasetItemKind::Fields) ==
                              ItemsText(oldDesc, v.Name, DatasetItemKind::Fields) &&
                          ItemsText(newDesc, v.Name, DatasetItemKind::Indexes) ==
                              ItemsText(oldDesc, v.Name, DatasetItemKind::Indexes);
        if (!same) result.push_back(v.Name);
    }
    std::sort(result.begin(), result.end());
    return result;
}

}  // namespace orv
