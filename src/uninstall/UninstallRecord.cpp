#include "uninstall/UninstallRecord.h"

#include <filesystem>

#include "util/FileCtrlUtils.h"
#include "util/XmlPacket.h"

namespace orv {

std::string UninstallRecordName(const std::string& wizardPath) {
    return std::filesystem::path(wizardPath).filename().replace_extension(kRecordExtension).string();
}

namespace {

void AddItem(XmlNode& root, const TSetupProtocol& item) {
    XmlNode& element = root.AddElement("item");
    if (item.PlaceType != 0) element.SetIntAttr("PlaceType", item.PlaceType);
    // The handle is written unsigned: HKEY_CURRENT_USER as 2147483649.
    if (item.RegKeyHandle != 0) element.SetIntAttr("RegKeyHandle", item.RegKeyHandle);
    if (!item.NameRoot.empty()) element.SetAttr("NameRoot", item.NameRoot);
    if (!item.NameValue.empty()) element.SetAttr("NameValue", item.NameValue);
}

}  // namespace

void WriteUninstallRecord(const std::vector<TSetupProtocol>& items, const std::string& appDir,
                          const std::string& recordName, const std::string& wizardVersion) {
    if (items.empty()) return;
    const std::string folder = IncludeTrailingDelimiter(appDir);

    XmlDocument record = CreatePacket(kFileTypeUninstallRecord, wizardVersion, "", "", LocalToday());
    if (!wizardVersion.empty()) record.root.SetAttr("SetupVersion", wizardVersion);
    for (const TSetupProtocol& item : items) AddItem(record.root, item);
    AddItem(record.root, {static_cast<std::uint8_t>(PlaceKind::File), 0, folder, recordName});

    StampChecksum(record, ChecksumOver::Rendering);
    SavePacket(record, folder + recordName);
}

RecordReading ReadUninstallRecord(const std::string& path, TaskContext& context) {
    RecordReading reading;
    const XmlLoadResult loaded = LoadXmlFile(path);
    if (!loaded.ok) {
        reading.failure = loaded.failure;
        return reading;
    }
    for (const XmlNode* element : loaded.document.root.Elements()) {
        context.WaitWhilePaused();
        if (!context.Running()) break;
        std::int32_t placeType = 0;
        try {
            placeType = element->IntAttr("PlaceType", 0);
        } catch (const XmlError& e) {
            reading.items.clear();
            reading.failure = e.what();
            return reading;
        }
        if (placeType <= 0) continue;

        TSetupProtocol item;
        item.PlaceType = static_cast<std::uint8_t>(placeType);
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
        item.NameRoot = element->Attr("NameRoot");
        item.NameValue = element->Attr("NameValue");
        reading.items.push_back(std::move(item));
    }
    reading.ok = true;
    return reading;
}

}  // namespace orv
