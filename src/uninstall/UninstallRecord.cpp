#include "uninstall/UninstallRecord.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"
#include "util/WizardNames.h"
#include "util/XmlPacket.h"

namespace orv {

std::string UninstallRecordName(const std::string& wizardPath) {
    return platform::PathText(platform::Utf8Path(wizardPath).filename().replace_extension(kUninstallRecordExtension));
}

namespace {

const char* const kHexSuffix = "Hex";

bool IsValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (!NextUtf8(text, pos)) return false;
    return true;
}

std::string ToHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> FromHex(std::string_view hex) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

// A name goes into the packet as text, which only holds valid UTF-8; the
// bytes of any other name are kept exactly in "<attr>Hex" as well, so that
// the uninstall finds a folder whatever bytes its name holds.
void SetName(XmlNode& element, const std::string& attr, const std::string& value) {
    if (value.empty()) return;
    element.SetAttr(attr, value);
    if (!IsValidUtf8(value)) element.SetAttr(attr + kHexSuffix, ToHex(value));
}

std::string GetName(const XmlNode& element, const std::string& attr) {
    if (const std::string* hex = element.FindAttr(attr + kHexSuffix))
        if (auto bytes = FromHex(*hex)) return *bytes;
    return element.Attr(attr);
}

void AddItem(XmlNode& root, const PlacedItem& item) {
    XmlNode& element = root.AddElement("item");
    if (item.PlaceType != PlaceKind::None) element.SetIntAttr("PlaceType", static_cast<std::uint8_t>(item.PlaceType));
    // The handle is written unsigned: HKEY_CURRENT_USER as 2147483649.
    if (item.RegKeyHandle != 0) element.SetIntAttr("RegKeyHandle", item.RegKeyHandle);
    SetName(element, "NameRoot", item.NameRoot);
    SetName(element, "NameValue", item.NameValue);
}

// Reads the record; the context, when given, may pause or stop the reading.
Result<RecordReading> ReadRecord(const std::string& path, TaskContext* context) {
    const Result<XmlDocument> loaded = LoadXmlFile(path);
    if (!loaded) return Unexpected(loaded.error());
    RecordReading reading;
    reading.complete = true;
    for (const XmlNode* element : loaded->root.Elements()) {
        if (context) {
            context->WaitWhilePaused();
            if (!context->Running()) {
                reading.complete = false;
                break;
            }
        }
        std::int32_t placeType = 0;
        try {
            placeType = element->IntAttr("PlaceType", 0);
        } catch (const XmlError& e) {
            return Fail(e.what());
        }
        if (placeType <= 0) continue;

        PlacedItem item;
        item.PlaceType = static_cast<PlaceKind>(static_cast<std::uint8_t>(placeType));
        std::int64_t handle = 0;
        try {
            handle = element->Int64Attr("RegKeyHandle", 0);
        } catch (const XmlError&) {
            // A malformed handle names no root; the item is still removed
            // as far as its other fields allow.
        }
        // The low 32 bits, so the signed and the unsigned form of a root
        // handle name the same root.
        item.RegKeyHandle = static_cast<std::uint32_t>(handle);
        item.NameRoot = GetName(*element, "NameRoot");
        item.NameValue = GetName(*element, "NameValue");
        reading.items.push_back(std::move(item));
    }
    return reading;
}

// The same thing named twice: folders compare without a trailing separator
// and as the system compares names, so that a record written with "/" or
// in another case on Windows still knows its items.
bool SameItem(const PlacedItem& a, const PlacedItem& b) {
    return a.PlaceType == b.PlaceType && a.RegKeyHandle == b.RegKeyHandle && a.NameValue == b.NameValue &&
           SamePathText(FolderPath(a.NameRoot), FolderPath(b.NameRoot));
}

}  // namespace

std::vector<PlacedItem> InstallationFolderItems(const TaskFolders& folders) {
    std::vector<PlacedItem> items;
    const std::pair<const std::string*, const char*> roles[] = {
        {&folders.app, kAppFolderRole}, {&folders.data, kDataFolderRole}, {&folders.backup, kBackupFolderRole}};
    for (const auto& [folder, role] : roles)
        if (!folder->empty())
            items.push_back({PlaceKind::InstallationFolder, 0, platform::PathText(FolderPath(*folder)), role});
    return items;
}

void WriteUninstallRecord(const std::vector<PlacedItem>& items, const std::string& appDir,
                          const std::string& recordName, const std::string& wizardVersion) {
    if (items.empty()) return;
    // The record lists itself with its folder ending in a separator.
    const std::string folder = FolderTextWithSeparator(appDir);

    XmlDocument record = CreatePacket(kFileTypeUninstallRecord, wizardVersion, "", "", LocalToday());
    if (!wizardVersion.empty()) record.root.SetAttr("SetupVersion", wizardVersion);
    for (const PlacedItem& item : items) AddItem(record.root, item);
    AddItem(record.root, {PlaceKind::File, 0, folder, recordName});

    StampChecksum(record, ChecksumOver::Rendering);
    SavePacket(record, platform::PathText(platform::Utf8Path(appDir) / recordName));
}

Result<RecordReading> ReadUninstallRecord(const std::string& path, TaskContext& context) {
    return ReadRecord(path, &context);
}

bool AppendToUninstallRecord(const std::vector<PlacedItem>& items, const std::string& appDir,
                             const std::string& recordName, const std::string& wizardVersion) {
    const std::string path = platform::PathText(platform::Utf8Path(appDir) / recordName);
    if (!FileExists(path)) return false;
    Result<RecordReading> read = ReadRecord(path, nullptr);
    if (!read) throw std::runtime_error(read.error().message);
    RecordReading& reading = *read;
    // The record's own item is written again at the end.
    const PlacedItem own{PlaceKind::File, 0, appDir, recordName};
    std::erase_if(reading.items, [&](const PlacedItem& item) { return SameItem(item, own); });
    // The items are looked up by their name, which SameItem compares byte
    // for byte, and only those of one name are compared whole: an update of
    // thousands of files would otherwise compare each with every item
    // already listed.
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t i = 0; i < reading.items.size(); ++i) byName[reading.items[i].NameValue].push_back(i);
    for (const PlacedItem& item : items) {
        if (SameItem(item, own)) continue;
        std::vector<std::size_t>& named = byName[item.NameValue];
        const auto known = [&](std::size_t i) { return SameItem(item, reading.items[i]); };
        if (std::any_of(named.begin(), named.end(), known)) continue;
        named.push_back(reading.items.size());
        reading.items.push_back(item);
    }
    WriteUninstallRecord(reading.items, appDir, recordName, wizardVersion);
    return true;
}

}  // namespace orv
