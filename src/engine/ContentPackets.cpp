#include "engine/ContentPackets.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <system_error>

#include "packages/Package.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/Shortcut.h"
#include "util/AtomicFile.h"
#include "util/FileCtrlUtils.h"
#include "util/ProductKeys.h"
#include "util/SpecialFolders.h"
#include "util/StringUtils.h"
#include "util/WizardNames.h"
#include "util/XmlPacket.h"

namespace fs = std::filesystem;

namespace orv {

using platform::RegistryRoot;

namespace {

constexpr std::int32_t kRegistryItem = 98;
constexpr std::int32_t kLinkItem = 99;

constexpr const char* kGroupMark = "{group}";
constexpr fs::perms kReadableByAll =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
// The maker's folder in the programs menu.
constexpr const char* kMaker = "Kelmar";
constexpr const char* kCannotCreateFolder = "Недостатньо прав для cтворення тeки '%s'";
constexpr const char* kCannotCreateShortcut =
    "Неможливо створити ярлик '%s': тека недоступна для запису або це ім'я вже зайняте";
constexpr const char* kCannotWriteFile = "Не вдалося записати файл '%s'";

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

// Makes the folders on the way to a file of the menus that are missing.
// Those from the menus' own folder down are noted as the installation's,
// whether this run made them or an earlier one did, so that the uninstall
// and a roll-back take them away once they are empty: a reinstallation's
// record replaces the one that noted them first. The system's folders
// above the menus' own, which every desktop has, are only made.
void MakeMenuFolders(const fs::path& folder, const BeforePlacing& before, std::vector<PlacedItem>& placed) {
    const std::vector<fs::path> places = platform::MenuFilePlaces();
    const auto own = [&](const fs::path& f) {
        return std::any_of(places.begin(), places.end(), [&](const fs::path& place) {
            const auto [end, _] = std::mismatch(place.begin(), place.end(), f.begin(), f.end());
            return end == place.end();
        });
    };
    std::vector<fs::path> way;
    for (fs::path f = folder; !f.empty() && f != f.parent_path() && (own(f) || !DirectoryExists(platform::PathText(f)));
         f = f.parent_path())
        way.push_back(f);
    for (auto it = way.rbegin(); it != way.rend(); ++it) {
        const PlacedItem item{PlaceKind::InstallationFolder, 0, platform::PathText(*it), ""};
        if (own(*it) && before) before(item);
        if (!DirectoryExists(platform::PathText(*it)) && !platform::CreateFolder(*it))
            throw std::runtime_error(Format(kCannotCreateFolder, {platform::PathText(*it)}));
        if (own(*it) && std::find(placed.begin(), placed.end(), item) == placed.end()) placed.push_back(item);
    }
}

// The pictures of the links go into the desktop's icon theme, where the
// platform has one, and the links name them by name there. A link whose
// packet names no picture gets the first one the packet names for
// another link, the application's own. groupIcon is what the program
// group shows: the first picture, by its theme name when it has one.
void TakeIconsIntoTheme(const std::vector<TItemData>& items, const std::vector<std::size_t>& links,
                        std::vector<platform::ShellLinkLook>& looks, const TaskInput& input, const std::string& maker,
                        const std::function<void(const fs::path&, const std::function<bool()>&)>& placeMenuFile,
                        std::string& groupIcon) {
    std::string first;
    for (const std::size_t i : links)
        if (first.empty() && !IsGroup(items[i])) first = looks[i].icon;
    if (first.empty()) return;
    // The same picture, named by several links, goes into the theme once.
    std::map<std::string, std::string> themeNames;
    for (const std::size_t i : links) {
        if (IsGroup(items[i])) continue;
        std::string& icon = looks[i].icon;
        if (icon.empty()) icon = first;
        const auto known = themeNames.find(icon);
        if (known != themeNames.end()) {
            icon = known->second;
            continue;
        }
        const fs::path picture = platform::Utf8Path(icon);
        const std::string name = maker + "-" + platform::MenuFileName(platform::PathText(picture.stem()));
        const auto themed = platform::ThemeIconPath(picture, name, input.allUsers);
        std::string& shown = themeNames[icon];
        shown = icon;
        if (themed) {
            placeMenuFile(*themed, [&] {
                if (!CopyFileReplacing(picture, *themed)) return false;
                // Every user's desktop shows the picture, whatever the umask.
                std::error_code ec;
                fs::permissions(*themed, kReadableByAll, fs::perm_options::replace, ec);
                return !ec;
            });
            shown = name;
        }
        icon = shown;
    }
    groupIcon = themeNames.count(first) ? themeNames[first] : first;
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

    // Each file of the menus outside their folders is noted before it is
    // written, like every other item, and fails the packet when it cannot
    // be written.
    const auto placeMenuFile = [&](const fs::path& file, const std::function<bool()>& write) {
        MakeMenuFolders(file.parent_path(), before, placed);
        const PlacedItem item{PlaceKind::MenuFile, 0, platform::PathText(file.parent_path()),
                              platform::PathText(file.filename())};
        before(item);
        if (!write()) throw std::runtime_error(Format(kCannotWriteFile, {platform::PathText(file)}));
        placed.push_back(item);
    };
    const std::string maker = platform::MenuFileName(kMaker);
    std::string groupIcon;
    TakeIconsIntoTheme(items, links, looks, input, maker, placeMenuFile, groupIcon);

    // The group comes first wherever it stands in the packet; only the
    // first group item counts.
    std::string groupFolder;
    std::string groupCategory;
    const auto groupAt = std::find_if(links.begin(), links.end(), [&](std::size_t i) { return IsGroup(items[i]); });
    if (groupAt != links.end()) {
        const TItemData* group = &items[*groupAt];
        std::string makerFolder = GetSpecialFolder(input.allUsers ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS);
        // The special folder ends in a separator, and the record holds the
        // maker's folder the same way, with the platform's separator.
        if (!makerFolder.empty()) makerFolder = FolderTextWithSeparator(makerFolder + maker);
        before({PlaceKind::MakerMenuFolder, 0, makerFolder, ""});
        MakeFolder(makerFolder, true);
        placed.push_back({PlaceKind::MakerMenuFolder, 0, makerFolder, ""});
        groupFolder = FolderTextWithSeparator(makerFolder) + platform::MenuFileName(group->Value);
        context.AddProtocolFmt("Створюємо групу : '%s'", {group->Value});
        before({PlaceKind::ProgramGroup, 0, groupFolder, ""});
        MakeFolder(groupFolder, false);
        placed.push_back({PlaceKind::ProgramGroup, 0, groupFolder, ""});
        // Where the folder alone makes no group of the menus, the menu file
        // and the group's directory entry do.
        const std::string id = maker + "-" + platform::MenuFileName(group->Value);
        for (const fs::path& file : platform::MenuGroupFiles(id, input.allUsers))
            placeMenuFile(file, [&] { return platform::WriteMenuGroupFile(file, id, group->Value, groupIcon); });
        groupCategory = platform::MenuGroupCategory(id) + ";";
        context.AddProtocol(kOk, Append::Yes);
    }

    for (const std::size_t i : links) {
        const TItemData* item = &items[i];
        if (IsGroup(*item)) continue;
        const auto at = item->ItemValue.find("@@");
        const std::string target = ExpandPlaceholder(item->ItemValue.substr(0, at), input.folders, ExpandAs::Path);
        const std::string arguments = at == std::string::npos ? std::string() : item->ItemValue.substr(at + 2);
        const std::string linkFileName = platform::MenuFileName(item->Value) + platform::ShellLinkExtension();
        platform::ShellLinkLook look = looks[i];
        look.title = item->Value;
        // A link of the group is listed in the group's menu; the sections
        // the packet names stay, so the link is found among them too.
        if (!groupFolder.empty())
            look.categories += (look.categories.empty() || look.categories.back() == ';' ? "" : ";") + groupCategory;
        auto makeLink = [&](const std::string& folder) {
            context.AddProtocolFmt("Створюємо ярлик : '%s'", {item->Value});
            before({PlaceKind::Shortcut, 0, folder, linkFileName});
            // A shortcut that is not there is neither reported as made nor
            // recorded: the step fails with the place it was meant for.
            if (!CreateShortcut(target, linkFileName, item->Value, folder, arguments, look)) {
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
