#include "util/ProductKeys.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace orv {

using platform::Registry;
using platform::RegistryAccess;
using platform::RegistryFailure;
using platform::RegistryRoot;
using platform::RegistryType;

namespace {

// The folder keys that make a list of folder keys worth taking.
constexpr const char* kFirstRequiredKey = "ORVRoot";
constexpr const char* kSecondRequiredKey = "ORVData";

// The list of one root, or none when the key is missing, unreadable, empty
// or lacks a required folder key. A store that is there but could not be
// read sets failure; one that is not there is no failure.
std::optional<std::vector<std::string>> FolderKeysOf(RegistryRoot root, const std::string& key,
                                                     RegistryFailure& failure) {
    RegistryFailure why = RegistryFailure::None;
    const auto reg = Registry::Open(root, RegistryAccess::Read, &why);
    if (!reg) {
        if (why == RegistryFailure::Busy) failure = why;
        return std::nullopt;
    }
    const auto names = reg->ValueNames(key);
    if (!names) {
        if (reg->LastFailure() != RegistryFailure::None) failure = reg->LastFailure();
        return std::nullopt;
    }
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

std::string ProductProgramEntryKey(std::uint8_t product) {
    const std::string list = platform::UninstalledProgramsKey();
    const std::string key = ProductRegistryKey(product);
    if (list.empty() || key.empty()) return {};
    // The entry is named as the product key's last part.
    return "\\" + list + key.substr(key.rfind('\\'));
}

std::optional<std::vector<std::string>> ReadProductFolderKeys(std::uint8_t product, RegistryFailure* failure) {
    RegistryFailure ignored = RegistryFailure::None;
    RegistryFailure& why = failure ? *failure : ignored;
    why = RegistryFailure::None;
    const std::string key = ProductRegistryKey(product);
    if (key.empty()) return std::nullopt;
    for (const RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine})
        if (auto lines = FolderKeysOf(root, key, why)) {
            why = RegistryFailure::None;
            return lines;
        }
    return std::nullopt;
}

MakerKeyAccess CanWriteMakerKey(std::uint8_t product) {
    const std::string key = ProductRegistryKey(product);
    if (key.empty()) return MakerKeyAccess::Unavailable;
    // The question is asked at every start, so asking makes nothing: a
    // machine's store that is a file not made yet is not made for it, since
    // a run that then fails would leave an empty store behind. Whether this
    // user could make it is asked of the nearest folder that exists.
    const fs::path store = platform::RegistryStorePath(RegistryRoot::LocalMachine);
    std::error_code ec;
    if (!store.empty() && !fs::exists(fs::symlink_status(store, ec))) {
        fs::path folder = store.parent_path();
        while (!fs::exists(fs::symlink_status(folder, ec)) && folder.has_relative_path()) folder = folder.parent_path();
        const fs::path probe = folder / Format(".registry-probe%d", {std::int64_t{platform::CurrentProcessId()}});
        return platform::ProbeNewFile(probe) ? MakerKeyAccess::Writable : MakerKeyAccess::NotPermitted;
    }
    RegistryFailure failure = RegistryFailure::None;
    const auto reg = Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write, &failure);
    auto access = [&](RegistryFailure why) {
        return why == RegistryFailure::NotPermitted ? MakerKeyAccess::NotPermitted : MakerKeyAccess::Unavailable;
    };
    if (!reg) return access(failure);
    const std::string maker = key.substr(0, key.rfind('\\'));
    if (reg->KeyExists(maker)) return MakerKeyAccess::Writable;
    if (reg->LastFailure() != RegistryFailure::None) return access(reg->LastFailure());
    // The test writes the key and takes it away again: a wizard that only
    // looked, or whose installation was rolled back, leaves no empty key.
    std::string first = maker;
    for (auto at = maker.find('\\', 1); at != std::string::npos; at = maker.find('\\', at + 1)) {
        if (!reg->KeyExists(maker.substr(0, at))) {
            first = maker.substr(0, at);
            break;
        }
    }
    if (!reg->CreateKey(maker)) return access(reg->LastFailure());
    reg->DeleteKey(first);
    return MakerKeyAccess::Writable;
}

void AddRegistryLine(RegistryValueMap& map, const std::string& key, const std::string& line) {
    auto it = std::find_if(map.begin(), map.end(), [&](const RegistryKeyLines& k) { return SameText(k.key, key); });
    if (it == map.end()) it = map.insert(map.end(), RegistryKeyLines{key, {}});
    it->lines.push_back(line);
}

RegistryFailure WriteRegistryValues(RegistryRoot root, const RegistryValueMap& map, bool* copyBehind) {
    if (copyBehind) *copyBehind = false;
    if (map.empty()) return RegistryFailure::None;
    RegistryFailure failure = RegistryFailure::None;
    const auto reg = Registry::Open(root, RegistryAccess::Write, &failure);
    if (!reg) return failure;
    // A write that returned false without a failure of the store met a key
    // path that no key can have.
    auto failed = [&] {
        if (failure == RegistryFailure::None)
            failure = reg->LastFailure() == RegistryFailure::None ? RegistryFailure::Unusable : reg->LastFailure();
    };
    for (const RegistryKeyLines& entry : map) {
        if (entry.lines.empty()) continue;
        if (!reg->CreateKey(entry.key)) {
            failed();
            continue;
        }
        for (const std::string& line : entry.lines) {
            const auto eq = line.find('=');
            const std::string name = line.substr(0, eq);
            std::string data = eq == std::string::npos ? std::string() : line.substr(eq + 1);
            if (data == "\\") data.clear();
            bool written = true;
            if (data.empty()) {
                // Deleting a value that is not there is no error.
                const bool present = reg->ReadValue(entry.key, name).has_value();
                written =
                    reg->LastFailure() == RegistryFailure::None && (!present || reg->DeleteValue(entry.key, name));
            } else {
                written = reg->WriteValue(entry.key, name, {RegistryType::String, data});
            }
            if (!written) {
                failed();
                break;
            }
            if (copyBehind) *copyBehind = reg->CopyBehind();
        }
    }
    return failure;
}

std::string RegistryFailureText(RegistryFailure failure) {
    switch (failure) {
        case RegistryFailure::None: return {};
        case RegistryFailure::NotPermitted: return "Недостатньо прав для запису до реєстру";
        case RegistryFailure::Busy: return "Реєстр зайнятий іншою програмою, запис неможливий. Спробуйте пізніше";
        case RegistryFailure::DiskFull:
            return "Недостатньо місця на диску для запису до реєстру. Звільніть місце на диску і повторіть спробу";
        case RegistryFailure::Unusable: break;
    }
    return "Реєстр пошкоджений або недоступний для запису";
}

}  // namespace orv
