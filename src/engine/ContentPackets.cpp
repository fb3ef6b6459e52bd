#include "engine/ContentPackets.h"

#include <algorithm>
#include <stdexcept>

#include "packages/Package.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/Shortcut.h"
#include "util/FileCtrlUtils.h"
#include "util/ProductKeys.h"
#include "util/SpecialFolders.h"
#include "util/StringUtils.h"
#include "util/WizardNames.h"
#include "util/XmlPacket.h"

namespace orv {

using platform::RegistryRoot;

namespace {

constexpr std::int32_t kRegistryItem = 98;
constexpr std::int32_t kLinkItem = 99;

constexpr const char* kGroupMark = "{group}";
constexpr const char* kCannotCreateFolder = "Недостатньо прав для cтворення тeки '%s'";
constexpr const char* kCannotCreateShortcut =
    "Неможливо створити ярлик '%s': тека недоступна для запису або це ім'я вже зайняте";

bool IsGroup(const TItemData& item) {
    return item.ItemValue.find(kGroupMark) != std::string::npos;
}

// A group or shortcut name becomes a file name inside its folder, so it
// may name nothing else: no separator of either kind, no "." or "..". A
// packet is the same on every build, so its names are held to what a
// Windows file name may be as well.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos && !HasForbiddenNameCharacter(name) &&
           WindowsNameRefusal(name).empty();
}

// A registry value item split into where it goes.
struct RegistryTarget {
    RegistryRoot root = RegistryRoot::CurrentUser;
    std::string key;  // "\a\b", empty for the root key
    std::string name;
};

// Value is root\key\...\name; a Value that splits into nothing is no item.
std::optional<RegistryTarget> RegistryTargetOf(const TItemData& item, bool allUsers) {
    const std::vector<std::string> parts = SplitText(item.Value, '\\');
    if (parts.empty()) return std::nullopt;
    RegistryTarget target;
    // The machine's root only for an installation for all users: a user's
    // installation keeps its values to the user.
    if (allUsers && SameText(parts.front(), "HKEY_LOCAL_MACHINE")) target.root = RegistryRoot::LocalMachine;
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) target.key += "\\" + parts[i];
    target.name = parts.back();
    return target;
}

// Items that would write outside their folder, or a registry value that
// has no name (or one the "name=data" line cannot carry), stop the packet
// before anything of it is written or noted: a roll-back would otherwise
// delete values of those names that were there before.
void RefuseBadItems(const std::vector<TItemData>& items) {
    for (const TItemData& item : items) {
        if (item.ItemType == kLinkItem && !IsPlainName(item.Value))
            throw std::runtime_error(Format("Недопустиме ім'я елемента пакету '%s'", {item.Value}));
        if (item.ItemType == kRegistryItem) {
            const auto target = RegistryTargetOf(item, false);
            if (target && (target->name.empty() || target->name.find('=') != std::string::npos))
                throw std::runtime_error(Format("Недопустимий запис реєстру '%s'", {item.Value}));
        }
    }
}

// What a shortcut item asks of menus and desktops besides the attributes
// every item has: "Icon", a picture of the installation such as
// "{app}\orvana.png", and "Categories", the menu sections. A packet that
// names no sections puts its shortcuts among the office programs.
platform::ShellLinkLook LookOf(const XmlNode& element, const TaskFolders& folders) {
    platform::ShellLinkLook look;
    look.icon = ExpandPlaceholder(XmlUnescape(element.Attr("Icon")), folders, ExpandAs::Path);
    const std::string* categories = element.FindAttr("Categories");
    look.categories = categories ? XmlUnescape(*categories) : "Office;";
    return look;
}

// Creates the folder when it is missing; a folder that cannot be made
// raises the error for the protocol.
void MakeFolder(const std::string& folder, bool withParents) {
    if (DirectoryExists(folder)) return;
    bool made = false;
    if (!folder.empty()) {
        made = withParents ? ForceDirectories(folder) : platform::CreateFolder(platform::Utf8Path(folder));
    }
    if (!made) throw std::runtime_error(Format(kCannotCreateFolder, {folder}));
}

}  // namespace

std::string ExpandPlaceholder(const std::string& value, const TaskFolders& folders, ExpandAs use) {
    const std::pair<std::string, const std::string*> placeholders[] = {
        {"{app}", &folders.app},
        {"{appdata}", &folders.data},
        {"{appbackup}", &folders.backup},
        {"{appupdate}", &folders.backup},
    };
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    for (const auto& [placeholder, folder] : placeholders) {
        if (value.find(placeholder) == std::string::npos) continue;
        // The placeholder is taken to lead the value wherever it was found: as
        // many leading characters go as it has, counted as characters, so that
        // a cut never splits one.
        std::size_t cut = 0;
        for (std::size_t n = 0; n < placeholder.size() && cut < value.size(); ++n) NextUtf8(value, cut);
        std::string rest = value.substr(cut);
        if (use == ExpandAs::Path) std::replace(rest.begin(), rest.end(), '\\', '/');
        // One separator joins the folder and the rest, and none ends the value.
        if (!rest.empty() && separator(rest.front())) rest.erase(0, 1);
        // This is text for the registry, not a path to open: the value holds
        // the folder as the task names it.
        std::string result = FolderTextWithSeparator(*folder) + rest;
        if (result.size() > 1 && separator(result.back())) result.pop_back();
        return result;
    }
    return value;
}

bool CreateShortcut(const std::string& target, const std::string& linkFileName, const std::string& description,
                    const std::string& folder, const std::string& arguments, const platform::ShellLinkLook& look) {
    return platform::CreateShellLink(platform::Utf8Path(folder) / platform::Utf8Path(linkFileName),
                                     platform::Utf8Path(target), arguments, description, look);
}

void ProcessContentPacket(const std::string& packet, const TaskInput& input, TaskContext& context,
                          std::vector<PlacedItem>& placed, const BeforePlacing& beforePlacing) {
    if (packet.empty()) return;
    const auto before = [&](const PlacedItem& item) {
        if (beforePlacing) beforePlacing(item);
    };
    context.AddProtocol(kProtocolSeparator);
    context.AddProtocol("Обробка вхідного пакету...");

    const Result<XmlDocument> loaded = LoadXmlDocument(packet);
    if (!loaded) throw std::runtime_error(loaded.error().message);
    std::vector<TItemData> items;
    std::vector<platform::ShellLinkLook> looks;  // beside each item
    for (const XmlNode* element : loaded->root.Elements()) {
        items.push_back(ReadItem(*element));
        looks.push_back(LookOf(*element, input.folders));
    }
    RefuseBadItems(items);

    std::vector<std::size_t> links;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TItemData& item = items[i];
        if (item.ItemType == kLinkItem) {
            links.push_back(i);
            continue;
        }
        if (item.ItemType != kRegistryItem) continue;
        const auto target = RegistryTargetOf(item, input.allUsers);
        if (!target) continue;
        const std::string data = ExpandPlaceholder(item.ItemValue, input.folders, ExpandAs::Data);
        context.AddProtocolFmt("Запис ключа реєстру '%s'='%s'", {target->name, data});
        // Each value is written before its line is ended, so that the line
        // says truly whether it is there; a value that was not written is
        // not noted either, or a roll-back would delete a value of that name
        // that was there before.
        const PlacedItem placedValue{PlaceKind::RegistryValue, static_cast<std::uint32_t>(target->root), target->key,
                                     target->name};
        before(placedValue);
        RegistryValueMap value;
        AddRegistryLine(value, target->key, Format("%s=%s", {target->name, data}));
        bool copyBehind = false;
        const platform::RegistryFailure failure = WriteRegistryValues(target->root, value, &copyBehind);
        if (failure != platform::RegistryFailure::None) {
            context.AddProtocol(kError, Append::Yes);
            throw std::runtime_error(RegistryFailureText(failure));
        }
        context.AddProtocol(kOk, Append::Yes);
        // The value is in the store; only the copy other users read lags,
        // until the next change of the store renews it.
        if (copyBehind) context.AddProtocol(kRegistryCopyBehind);
        placed.push_back(placedValue);
    }
    if (links.empty()) return;

    // The group comes first wherever it stands in the packet; only the
    // first group item counts.
    std::string groupFolder;
    const auto groupAt = std::find_if(links.begin(), links.end(), [&](std::size_t i) { return IsGroup(items[i]); });
    if (groupAt != links.end()) {
        const TItemData* group = &items[*groupAt];
        std::string makerFolder = GetSpecialFolder(input.allUsers ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS);
        // The special folder ends in a separator, and the record holds the
        // maker's folder the same way, with the platform's separator.
        if (!makerFolder.empty()) makerFolder = FolderTextWithSeparator(makerFolder + "Kelmar");
        before({PlaceKind::MakerMenuFolder, 0, makerFolder, ""});
        MakeFolder(makerFolder, true);
        placed.push_back({PlaceKind::MakerMenuFolder, 0, makerFolder, ""});
        groupFolder = FolderTextWithSeparator(makerFolder) + group->Value;
        context.AddProtocolFmt("Створюємо групу : '%s'", {group->Value});
        before({PlaceKind::ProgramGroup, 0, groupFolder, ""});
        MakeFolder(groupFolder, false);
        context.AddProtocol(kOk, Append::Yes);
        placed.push_back({PlaceKind::ProgramGroup, 0, groupFolder, ""});
    }

    for (const std::size_t i : links) {
        const TItemData* item = &items[i];
        if (IsGroup(*item)) continue;
        const auto at = item->ItemValue.find("@@");
        const std::string target = ExpandPlaceholder(item->ItemValue.substr(0, at), input.folders, ExpandAs::Path);
        const std::string arguments = at == std::string::npos ? std::string() : item->ItemValue.substr(at + 2);
        const std::string linkFileName = item->Value + platform::ShellLinkExtension();
        auto makeLink = [&](const std::string& folder) {
            context.AddProtocolFmt("Створюємо ярлик : '%s'", {item->Value});
            before({PlaceKind::Shortcut, 0, folder, linkFileName});
            // A shortcut that is not there is neither reported as made nor
            // recorded: the step fails with the place it was meant for.
            if (!CreateShortcut(target, linkFileName, item->Value, folder, arguments, looks[i])) {
                context.AddProtocol(kError, Append::Yes);
                throw std::runtime_error(
                    Format(kCannotCreateShortcut,
                           {platform::PathText(platform::Utf8Path(folder) / platform::Utf8Path(linkFileName))}));
            }
            context.AddProtocol(kOk, Append::Yes);
            placed.push_back({PlaceKind::Shortcut, 0, folder, linkFileName});
        };
        // Without a group there is no folder in the programs menu to hold
        // the shortcut: it is left out rather than put in some other place.
        if (!groupFolder.empty()) makeLink(groupFolder);
        if (input.desktopLinks && SameText(item->Comment, "desktop")) {
            // A new account may have no desktop folder yet; the user asked
            // for a shortcut there, so the folder is made as the desktop
            // itself would make it.
            const std::string desktop = GetSpecialFolder(CSIDL_DESKTOP);
            if (!DirectoryExists(desktop)) before({PlaceKind::InstallationFolder, 0, desktop, ""});
            if (!DirectoryExists(desktop) && ForceDirectories(desktop))
                // The folder is the installation's doing, and goes with it
                // when nothing else has been put there.
                placed.push_back({PlaceKind::InstallationFolder, 0, desktop, ""});
            makeLink(desktop);
        }
    }
}

}  // namespace orv
