#include "util/ProductKeys.h"

#include <algorithm>

#include "util/StringUtils.h"

namespace orv {

using platform::Registry;
using platform::RegistryAccess;
using platform::RegistryRoot;
using platform::RegistryType;

namespace {

// The folder keys that make a list of folder keys worth taking.
constexpr const char* kFirstRequiredKey = "ORVRoot";
constexpr const char* kSecondRequiredKey = "ORVData";

// The list of one root, or none when the key is missing, unreadable, empty
// or lacks a required folder key.
std::optional<std::vector<std::string>> FolderKeysOf(RegistryRoot root, const std::string& key) {
    const auto reg = Registry::Open(root, RegistryAccess::Read);
    if (!reg) return std::nullopt;
    const auto names = reg->ValueNames(key);
    if (!names) return std::nullopt;
    std::vector<std::string> lines;
    bool first = false, second = false;
    for (const std::string& name : *names) {
        // Expandable strings are taken as stored; binary values are no folders.
        const auto value = reg->ReadValue(key, name);
        if (!value || value->type == RegistryType::Binary) continue;
        lines.push_back(Format("%s=%s", {name, value->data}));
        first = first || SameText(name, kFirstRequiredKey);
        second = second || SameText(name, kSecondRequiredKey);
    }
    if (!first || !second) return std::nullopt;
    return lines;
}

}  // namespace

std::string ProductRegistryKey(std::uint8_t product) {
    return product == kProductOrvana ? "\\Software\\Kelmar\\Orvana" : std::string();
}

std::optional<std::vector<std::string>> ReadProductFolderKeys(std::uint8_t product) {
    const std::string key = ProductRegistryKey(product);
    if (key.empty()) return std::nullopt;
    for (const RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine})
        if (auto lines = FolderKeysOf(root, key)) return lines;
    return std::nullopt;
}

bool CanWriteMakerKey(std::uint8_t product) {
    const std::string key = ProductRegistryKey(product);
    if (key.empty()) return false;
    const auto reg = Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write);
    return reg && reg->CreateKey(key.substr(0, key.rfind('\\')));
}

void AddRegistryLine(RegistryValueMap& map, const std::string& key, const std::string& line) {
    auto it = std::find_if(map.begin(), map.end(), [&](const RegistryKeyLines& k) { return SameText(k.key, key); });
    if (it == map.end()) it = map.insert(map.end(), RegistryKeyLines{key, {}});
    it->lines.push_back(line);
}

void WriteRegistryValues(RegistryRoot root, const RegistryValueMap& map) {
    if (map.empty()) return;
    const auto reg = Registry::Open(root, RegistryAccess::Write);
    if (!reg) return;
    for (const RegistryKeyLines& entry : map) {
        if (entry.lines.empty() || !reg->CreateKey(entry.key)) continue;
        for (const std::string& line : entry.lines) {
            const auto eq = line.find('=');
            const std::string name = line.substr(0, eq);
            std::string data = eq == std::string::npos ? std::string() : line.substr(eq + 1);
            if (data == "\\") data.clear();
            if (data.empty()) {
                // Deleting a value that is not there is no error.
                if (reg->ReadValue(entry.key, name) && !reg->DeleteValue(entry.key, name)) break;
            } else if (!reg->WriteValue(entry.key, name, {RegistryType::String, data})) {
                break;
            }
        }
    }
}

}  // namespace orv
