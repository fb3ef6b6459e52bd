#include "uninstall/Uninstall.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/SpecialFolders.h"
#include "packages/Package.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "uninstall/UninstallRecord.h"
#include "util/FileCtrlUtils.h"
#include "util/ProductKeys.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

const char* const kMakerFolder = "Kelmar";
const char* const kTableCompanions[] = {".idx", ".blb", ".dbk", ".ibk", ".bbk"};

// The path with ".." and every link resolved, as far as it exists; the
// parts that do not exist yet are kept as written.
std::optional<fs::path> Resolved(const fs::path& path) {
    if (path.empty())
        return std::nullopt;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        return std::nullopt;
    if (!resolved.has_filename() && resolved.has_relative_path())
        resolved = resolved.parent_path();
    return resolved;
}

bool IsInside(const fs::path& path, const fs::path& folder) {
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

// The places an installation puts things into. A record may only lead the
// removal inside these; they are resolved the same way as the record's
// paths, so that a folder reached through a link still counts as itself.
class OwnPlaces {
public:
    explicit OwnPlaces(const TaskFolders& folders) {
        for (const std::string& folder : {folders.app, folders.data, folders.backup})
            Add(folder);
        for (const int menu : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS}) {
            const std::string folder = GetSpecialFolder(menu);
            if (!folder.empty())
                Add(fs::path(folder) / kMakerFolder);
        }
        Add(GetSpecialFolder(CSIDL_DESKTOP));
    }

    // The resolved path when it lies in one of the places (or is one).
    std::optional<fs::path> Judge(const fs::path& path) const {
        const auto resolved = Resolved(path);
        if (!resolved)
            return std::nullopt;
        for (const fs::path& place : places_) {
            if (IsInside(*resolved, place))
                return resolved;
        }
        return std::nullopt;
    }

private:
    void Add(const fs::path& folder) {
        // An empty folder would resolve to the current folder and let
        // anything below it pass.
        if (folder.empty())
            return;
        if (const auto resolved = Resolved(folder))
            places_.push_back(*resolved);
    }
    std::vector<fs::path> places_;
};

bool IsRealFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

bool IsRealFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Deletes a regular file. A link is never removed or followed. A file that
// another process holds, or one without write permission, counts as one
// that cannot be deleted, as on the system whose behaviour users know.
bool DeleteRegularFile(const fs::path& path) {
    if (!IsRealFile(path) || platform::IsFileInUse(path))
        return false;
    std::error_code ec;
    if ((fs::status(path, ec).permissions() & fs::perms::owner_write) == fs::perms::none)
        return false;
    return fs::remove(path, ec) && !ec;
}

// Removes a folder only when it is a real folder (not a link) and empty.
bool RemoveEmptyFolder(const fs::path& path) {
    std::error_code ec;
    if (!IsRealFolder(path) || !fs::is_empty(path, ec) || ec)
        return false;
    return fs::remove(path, ec) && !ec;
}

// One registry key of a root's list with the value names to clear in it.
struct KeyEntry {
    std::string path;
    std::vector<std::string> values;
};

class KeyList {
public:
    KeyEntry& Enter(const std::string& path) {
        for (KeyEntry& entry : entries_) {
            if (SameText(entry.path, path))
                return entry;
        }
        return entries_.emplace_back(KeyEntry{path, {}});
    }
    std::vector<KeyEntry>& Entries() { return entries_; }

private:
    std::vector<KeyEntry> entries_;
};

// Deletes the key when it holds no values and no sub-keys, then its parents
// that this leaves empty, so that an uninstall leaves the registry as the
// installation found it. The root key itself is never touched.
void DeleteKeyIfEmpty(platform::Registry& registry, std::string key) {
    while (true) {
        while (!key.empty() && key.back() == '\\')
            key.pop_back();
        if (key.empty() || key == "\\")
            return;
        const auto values = registry.ValueNames(key);
        const auto subKeys = registry.SubKeys(key);
        if (!values || !subKeys || !values->empty() || !subKeys->empty())
            return;
        if (!registry.DeleteKey(key))
            return;
        const auto slash = key.rfind('\\');
        if (slash == std::string::npos)
            return;
        key.resize(slash);
    }
}

void RemoveRegistryItems(platform::RegistryRoot root, KeyList& keys) {
    if (keys.Entries().empty())
        return;
    const auto registry = platform::Registry::Open(root, platform::RegistryAccess::Write);
    if (!registry)
        return;
    // The product key is the one key that is deleted whole, and only when
    // the record names it.
    const std::string productKey = ProductRegistryKey(kProductOrvana);
    for (KeyEntry& entry : keys.Entries()) {
        if (!SameText(entry.path, productKey))
            continue;
        if (registry->KeyExists(entry.path) && registry->DeleteKey(entry.path)) {
            const std::string parent = entry.path.substr(0, entry.path.rfind('\\'));
            DeleteKeyIfEmpty(*registry, parent);
            entry.path.clear();
        }
        break;
    }
    for (const KeyEntry& entry : keys.Entries()) {
        if (entry.path.empty() || entry.values.empty() || !registry->KeyExists(entry.path))
            continue;
        for (const std::string& name : entry.values) {
            if (registry->ReadValue(entry.path, name) && !registry->DeleteValue(entry.path, name))
                break;
        }
        DeleteKeyIfEmpty(*registry, entry.path);
    }
}

// The working state of one removal run.
class Removal {
public:
    Removal(const TaskInput& input, TaskContext& context) : input_(input), context_(context), places_(input.folders) {}

    void Item(const TSetupProtocol& item) {
        switch (item.PlaceType) {
        case 1:
        case 2: RegistryItem(item); break;
        case 3:
        case 5: FolderItem(item); break;
        case 4:
        case 6: FileItem(item); break;
        default: context_.AddProtocol(kError, Append::Yes); break;
        }
    }

    void Finish() {
        RemoveRegistryItems(platform::RegistryRoot::CurrentUser, keys_[0]);
        RemoveRegistryItems(platform::RegistryRoot::LocalMachine, keys_[1]);
        context_.AddProtocol(kProtocolSeparator);
        context_.AddProtocolFmt("Застосунок %s вилучено з Вашого комп'ютера", {kProductTitle});

        for (const fs::path& folder : folders_)
            RemoveEmptyFolder(folder);
        const TaskFolders& folders = input_.folders;
        if (!folders.backup.empty() && IsRealFolder(folders.backup)) {
            DeleteFiles(folders.backup, "*.bkp");
            RemoveEmptyFolder(folders.backup);
        }
        if (!folders.data.empty())
            RemoveEmptyFolder(folders.data);
        // A wizard that runs from the application folder still lies in it;
        // the folder is left to the form's closing, after the wizard's file.
        if (!folders.app.empty() && !IsRunFromAppDir(folders.app, input_.wizardPath))
            RemoveAppFolder(folders.app);
    }

private:
    void Verdict(bool ok) { context_.AddProtocol(ok ? kOk : kError, Append::Yes); }

    void RegistryItem(const TSetupProtocol& item) {
        if (item.PlaceType == 1)
            context_.AddProtocolFmt("Вилучення ключа реєстру '%s'", {item.NameRoot});
        else
            context_.AddProtocolFmt("Очищення значення ключа реестру '%s' '%s'", {item.NameRoot, item.NameValue});
        const bool machine = item.RegKeyHandle == static_cast<std::uint32_t>(platform::RegistryRoot::LocalMachine);
        KeyEntry& entry = keys_[machine ? 1 : 0].Enter(item.NameRoot);
        if (item.PlaceType == 2)
            entry.values.push_back(item.NameValue);
        Verdict(true);
    }

    void FolderItem(const TSetupProtocol& item) {
        context_.AddProtocolFmt("Вилучення теки '%s'", {item.NameRoot});
        if (!DirectoryExists(item.NameRoot)) {
            Verdict(true);
            return;
        }
        // A link in the folder's place is not a folder of the installation:
        // removing it would act on whatever it points to.
        const auto folder = places_.Judge(item.NameRoot);
        const bool own = folder && IsRealFolder(ExcludeTrailingDelimiter(item.NameRoot));
        if (own)
            folders_.push_back(*folder);
        Verdict(own);
    }

    void FileItem(const TSetupProtocol& item) {
        // A package name may carry a folder part written on Windows
        // ("help\index.htm"); the file was placed in that subfolder.
        std::string name = item.NameValue;
        if (item.PlaceType == 4)
            if (const auto relative = PackageRelativePath(name))
                name = *relative;
        const std::string path =
            DirectoryExists(item.NameRoot) ? IncludeTrailingDelimiter(item.NameRoot) + name : std::string();
        context_.AddProtocolFmt("Вилучення файлу '%s'", {path});
        const auto file = FileInPlace(path);
        Verdict(file && DeleteRegularFile(*file));
        if (!file || item.PlaceType != 4)
            return;
        RemoveEmptySubfolders(file->parent_path(), item.NameRoot);
        // The settings file beside the application and a table's companion
        // files go with it, without lines of their own. The settings file is
        // "Orvana.ini", whatever the case of the program's name.
        if (LowerCase(path).find("orvana.exe") != std::string::npos)
            for (const std::string& ini : ListFiles(file->parent_path().string(), "orvana.ini", WithFolder::Yes))
                DeleteRegularFile(ini);
        if (SameText(file->extension().string(), ".dat")) {
            for (const char* extension : kTableCompanions)
                DeleteRegularFile(fs::path(*file).replace_extension(extension));
            // Only the first table file of a run looks for the lock file.
            if (!lockFileHandled_) {
                lockFileHandled_ = true;
                DeleteRegularFile(file->parent_path() / "dbisam.lck");
            }
        }
    }

    // The subfolders that a package name's folder part made, from the
    // file's folder up to the item's own folder, as far as they are empty.
    static void RemoveEmptySubfolders(fs::path folder, const std::string& root) {
        std::error_code ec;
        const fs::path top = fs::weakly_canonical(ExcludeTrailingDelimiter(root), ec);
        while (!ec && IsInside(folder, top) && folder != top && IsRealFolder(folder) &&
               fs::is_empty(folder, ec) && !ec) {
            fs::remove(folder, ec);
            folder = folder.parent_path();
        }
    }

    // The file as the removal may touch it: its folder resolved and inside
    // the installation's places, its name a plain name. None otherwise.
    std::optional<fs::path> FileInPlace(const std::string& path) const {
        if (path.empty())
            return std::nullopt;
        const fs::path file(path);
        const fs::path name = file.filename();
        if (name.empty() || name == "." || name == "..")
            return std::nullopt;
        const auto folder = places_.Judge(file.parent_path());
        if (!folder)
            return std::nullopt;
        return *folder / name;
    }

    const TaskInput& input_;
    TaskContext& context_;
    OwnPlaces places_;
    std::vector<fs::path> folders_;
    // Index 0: keys of the current user (and of any root other than the
    // local machine); index 1: keys of the local machine.
    KeyList keys_[2];
    bool lockFileHandled_ = false;
};

}  // namespace

TaskResult RemoveInstalledItems(const TaskInput& input, TaskContext& context, std::vector<TSetupProtocol> items,
                                RemovalKind kind) {
    TaskResult result;
    if (items.empty())
        return result;
    // Walking by descending kind removes shortcuts before the group folder
    // that holds them, and that folder before the maker's folder above it.
    std::stable_sort(items.begin(), items.end(),
                     [](const TSetupProtocol& a, const TSetupProtocol& b) { return a.PlaceType > b.PlaceType; });
    Removal removal(input, context);
    context.AddProtocol("Вилучення застосунку");
    context.AddProtocol(kProtocolSeparator);
    for (const TSetupProtocol& item : items)
        removal.Item(item);
    removal.Finish();
    result.outcome = kind == RemovalKind::Uninstall ? TaskOutcome::Succeeded : TaskOutcome::Failed;
    return result;
}

TaskResult UninstallFromRecord(const TaskInput& input, TaskContext& context, const std::string& recordPath) {
    if (!FileExists(recordPath)) {
        context.ShowError("Попередження",
                          Format("Відсутній файл з даними для вилучення застосунку %s:", {kProductTitle}) + "\n" +
                              recordPath + "\n\nВиконання завдання у автоматичному режимі не можливо");
        return TaskResult{};
    }
    context.AddProtocol("Відкриття файлу: " + recordPath);
    try {
        RecordReading reading = ReadUninstallRecord(recordPath, context);
        if (!reading.ok) {
            context.AddProtocol(kError, Append::Yes);
            return TaskResult{};
        }
        context.AddProtocol(kOk, Append::Yes);
        return RemoveInstalledItems(input, context, std::move(reading.items), RemovalKind::Uninstall);
    } catch (const std::exception&) {
        context.AddProtocol(kError, Append::Yes);
        return TaskResult{};
    }
}

bool IsRunFromAppDir(const std::string& appDir, const std::string& wizardPath) {
    const std::string wizardFolder = fs::path(wizardPath).parent_path().string();
    return !appDir.empty() && SameText(ExcludeTrailingDelimiter(wizardFolder), ExcludeTrailingDelimiter(appDir));
}

void RemoveAppFolder(const std::string& appDir) {
    const std::string folder = ExcludeTrailingDelimiter(appDir);
    if (folder.empty() || !RemoveEmptyFolder(folder))
        return;
    const fs::path parent = fs::path(folder).parent_path();
    if (SameText(parent.filename().string(), kMakerFolder))
        RemoveEmptyFolder(parent);
}

}  // namespace orv
