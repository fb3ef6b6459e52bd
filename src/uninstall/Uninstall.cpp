#include "uninstall/Uninstall.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "packages/Package.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Shortcut.h"
#include "uninstall/UninstallRecord.h"
#include "util/FileCtrlUtils.h"
#include "util/ProductKeys.h"
#include "util/SpecialFolders.h"
#include "util/StringUtils.h"
#include "util/WizardNames.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

const char* const kMakerFolder = "Kelmar";
const char* const kProductFolder = "Orvana";
// Why an item a record names was not removed: it is none of the
// installation's, whatever the record says.
const char* const kOutside = "Відмовлено: '%s' лежить поза теками застосунку %s";
const char* const kThroughLink = "Відмовлено: '%s' веде через посилання, за яким вилучення не йде";
const char* const kNotAName = "Відмовлено: '%s' не є ім'ям файлу в теці '%s'";
const char* const kNotOurShortcut = "Відмовлено: '%s' не є ярликом застосунку %s";
const char* const kForeignValue = "Відмовлено: значення реєстру '%s' '%s' не належить застосунку %s";
const char* const kRegistryBusy =
    "Реєстр зайнятий іншою програмою: вилучення застосунку %s неможливе, нічого не вилучено. Спробуйте пізніше";
const char* const kUnknownKind = "Елемент невідомого виду %d у файлі з даними для вилучення пропущено";
const char* const kTableCompanions[] = {".idx", ".blb", ".dbk", ".ibk", ".bbk"};

// The path with ".." and every link resolved, as far as it exists; the
// parts that do not exist yet are kept as written.
std::optional<fs::path> Resolved(const fs::path& path) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return std::nullopt;
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    return resolved;
}

// Part by part as the system compares names: on Windows a record may name
// a folder in another case than the system gives it.
bool IsInside(const fs::path& path, const fs::path& folder) {
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end(), platform::SamePathPart);
    return f == folder.end();
}

// The installation a removal acts on.
struct Reach {
    TaskFolders folders;
    // The folders whose contents are the installation's: never what the
    // record names, only what the system says.
    std::vector<std::string> places;
    // The record, deleted last; empty for a roll-back.
    fs::path record;
    // The record was read to its end: only then may it go or be rewritten.
    bool recordComplete = true;
    // The running wizard's own file, left to the form's closing.
    fs::path wizard;
    bool wizardDeferred = false;
};

// The path as written, made absolute and with "." and ".." taken away by
// the text alone, without a separator at its end. Below an installation
// folder this is the path the system walks as well, since no link on the
// way is accepted there.
fs::path Lexical(const fs::path& path) {
    std::error_code ec;
    fs::path lexical = fs::absolute(path, ec).lexically_normal();
    if (!lexical.has_filename() && lexical.has_relative_path()) lexical = lexical.parent_path();
    return lexical;
}

// Where a removal may act: the installation's own folders (and whatever
// lies below them), the programs menus' maker folders and the desktop.
// Each place is resolved once, before anything is removed, so that a
// folder the system reaches through a link above it still counts as
// itself; below a place no link is ever followed: a link in place of a
// folder of the installation leads to what is not the installation's.
class OwnPlaces {
public:
    // Why a path is not one the removal may act on.
    enum class Miss { None, Outside, ThroughLink };

    explicit OwnPlaces(const std::vector<std::string>& installation) {
        std::vector<fs::path> folders;
        for (const std::string& folder : installation)
            if (!folder.empty()) folders.push_back(Lexical(platform::Utf8Path(folder)));
        // Outer folders first, so that a folder inside another is reached
        // from it, part by part, as its items will be.
        std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
            return std::distance(a.begin(), a.end()) < std::distance(b.begin(), b.end());
        });
        for (const fs::path& folder : folders) {
            Miss miss = Miss::None;
            auto real = Below(installation_, folder, miss);
            // A folder inside another that a link takes elsewhere is none of
            // the installation's.
            if (miss == Miss::ThroughLink) continue;
            if (!real) real = Resolved(folder);
            if (real) installation_.push_back({folder, *real});
        }
        // The maker's folder has the name that menus give it; an earlier
        // installation may have used the maker's name as it is.
        for (const int menu : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS}) {
            const std::string folder = GetSpecialFolder(menu);
            if (folder.empty()) continue;
            Add(platform::Utf8Path(folder) / kMakerFolder, others_);
            if (platform::MenuFileName(kMakerFolder) != kMakerFolder)
                Add(platform::Utf8Path(folder) / platform::MenuFileName(kMakerFolder), others_);
        }
        for (const fs::path& folder : platform::MenuFilePlaces()) {
            const std::size_t before = others_.size();
            Add(folder, others_);
            if (others_.size() > before) menuFiles_.push_back(others_.back());
        }
        const std::string desktop = GetSpecialFolder(CSIDL_DESKTOP);
        if (!desktop.empty()) Add(platform::Utf8Path(desktop), others_);
    }

    // The path the removal acts on when path lies in one of the places (or
    // is one), with no link on its way below the place; its last part may
    // still be a link, which the caller refuses to remove. A path that is
    // not absolute (on Windows also one that names a drive but no folder
    // on it, "C:x", or a root but no drive, "\\x") depends on the current
    // folder of the moment and names none of them.
    std::optional<fs::path> Judge(const fs::path& path, Miss& miss) const {
        miss = Miss::Outside;
        if (path.empty() || !path.is_absolute()) return std::nullopt;
        const fs::path lexical = Lexical(path);
        for (const auto* places : {&installation_, &others_})
            if (auto real = Below(*places, lexical, miss)) return real;
        return std::nullopt;
    }

    // A file in the menus or on the desktop, which are the user's, is the
    // installation's only when it is a shortcut that starts a program of
    // the installation.
    bool MayRemove(const fs::path& file) const {
        if (InInstallation(file)) return true;
        // The menus' files and theme pictures of the maker's programs are
        // named for the maker.
        if (platform::PathText(file.filename()).starts_with(platform::MenuFileName(kMakerFolder) + "-") &&
            std::any_of(menuFiles_.begin(), menuFiles_.end(),
                        [&](const Place& place) { return IsInside(file, place.real); }))
            return true;
        const auto target = platform::ShellLinkTarget(file);
        if (!target) return false;
        const auto resolved = Resolved(*target);
        return resolved && InInstallation(*resolved);
    }

    // The real path of a folder of the installation (the database or the
    // backup folder), when it lies in the installation's places with no
    // link on its way or in its place.
    std::optional<fs::path> Folder(const std::string& folder) const {
        if (folder.empty()) return std::nullopt;
        Miss miss = Miss::None;
        auto real = Below(installation_, Lexical(FolderPath(folder)), miss);
        if (!real || platform::IsLink(*real)) return std::nullopt;
        return real;
    }

    // The folder, a real path the places gave, held open as it is now:
    // entered from the outermost place that holds it, part by part, never
    // through a link. What is removed through it is removed there, whatever
    // another process puts in place of a folder on the way meanwhile.
    std::unique_ptr<platform::HeldFolder> Hold(const fs::path& folder) const {
        for (const auto* places : {&installation_, &others_})
            for (const Place& place : *places) {
                if (!IsInside(folder, place.real)) continue;
                auto part = folder.begin();
                std::advance(part, std::distance(place.real.begin(), place.real.end()));
                fs::path relative;
                for (; part != folder.end(); ++part) relative /= *part;
                platform::HeldFolder::Refusal why = platform::HeldFolder::Refusal::None;
                fs::path where;
                return platform::HeldFolder::OpenBelow(place.real, relative, why, where);
            }
        return nullptr;
    }

private:
    struct Place {
        fs::path written;  // as the installation names it
        fs::path real;     // where the system finds it
    };

    bool InInstallation(const fs::path& path) const {
        return std::any_of(installation_.begin(), installation_.end(),
                           [&](const Place& place) { return IsInside(path, place.real); });
    }

    // The real path of a lexical one inside the first of places that holds
    // it, written either way; none when no place holds it or a link stands
    // on its way below the place (miss then says which).
    static std::optional<fs::path> Below(const std::vector<Place>& places, const fs::path& lexical, Miss& miss) {
        for (const Place& place : places)
            for (const fs::path* top : {&place.written, &place.real}) {
                if (!IsInside(lexical, *top)) continue;
                fs::path real = place.real;
                auto part = lexical.begin();
                std::advance(part, std::distance(top->begin(), top->end()));
                for (; part != lexical.end(); ++part) {
                    if (platform::IsLink(real) && real != place.real) {
                        miss = Miss::ThroughLink;
                        return std::nullopt;
                    }
                    real /= *part;
                }
                miss = Miss::None;
                return real;
            }
        return std::nullopt;
    }

    static void Add(const fs::path& folder, std::vector<Place>& places) {
        if (const auto resolved = Resolved(folder)) places.push_back({Lexical(folder), *resolved});
    }

    std::vector<Place> installation_;
    std::vector<Place> others_;
    // Those of others_ that hold the menus' files and the theme's pictures.
    std::vector<Place> menuFiles_;
};

// Whether the uninstall may look for path at all. A path that depends on
// the current folder of the moment names nothing of its own, and one on a
// server ("\\server\share" on Windows) would be contacted by the mere look,
// with the user's credentials: a record never holds either, and both are
// refused untouched.
bool MayLookFor(const fs::path& path) {
    const std::string root = platform::PathText(path.root_name());
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    return path.is_absolute() && !(root.size() >= 2 && separator(root[0]) && separator(root[1]));
}

// Something is there under that name, a dangling link included.
bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Not a link: the standard library of Windows follows junctions and
// symbolic links even where it is asked not to.
bool IsRealFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec)) && !platform::IsLink(path);
}

bool IsRealFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec)) && !platform::IsLink(path);
}

// Deletes a regular file. A link is never removed or followed. A file
// without write permission counts as one that cannot be deleted, as on the
// system whose behaviour users know, and so does a file in use where the
// system keeps such a file from going (Windows); elsewhere a file goes
// whoever holds it, and only the running wizard's own file, which the
// removal leaves to the wizard's end, has to wait.
bool DeleteRegularFile(const fs::path& path) {
    if (!IsRealFile(path) || platform::MustDeferReplacement(path, {})) return false;
    std::error_code ec;
    if ((fs::status(path, ec).permissions() & fs::perms::owner_write) == fs::perms::none) return false;
    return fs::remove(path, ec) && !ec;
}

// Removes a folder only when it is a real folder (not a link) and empty.
bool RemoveEmptyFolder(const fs::path& path) {
    std::error_code ec;
    if (!IsRealFolder(path) || !fs::is_empty(path, ec) || ec) return false;
    return fs::remove(path, ec) && !ec;
}

// The key is known to be gone: its parent can be read and lacks it. A
// store that cannot be read says nothing, so a busy store never passes
// for an emptied one.
bool KeyGone(const platform::Registry& registry, std::string key) {
    while (!key.empty() && key.back() == '\\') key.pop_back();
    if (key.empty()) return false;
    const auto slash = key.rfind('\\');
    const std::string parent = slash == std::string::npos ? std::string() : key.substr(0, slash);
    const std::string leaf = key.substr(slash == std::string::npos ? 0 : slash + 1);
    if (const auto subKeys = registry.SubKeys(parent))
        return std::none_of(subKeys->begin(), subKeys->end(), [&](const std::string& k) { return SameText(k, leaf); });
    return KeyGone(registry, parent);
}

bool ValueGone(const platform::Registry& registry, const std::string& key, const std::string& name) {
    if (const auto names = registry.ValueNames(key))
        return std::none_of(names->begin(), names->end(), [&](const std::string& n) { return SameText(n, name); });
    return KeyGone(registry, key);
}

// Folders deepest first, so that a folder emptied by the removal of the
// ones inside it goes in the same pass.
void RemoveEmptyFolders(std::vector<fs::path> folders) {
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& folder : folders) RemoveEmptyFolder(folder);
}

// Those of the folders that hold the application folder: the only ones a
// record may name as made for it. Never the home folder or one that holds
// it, nor a folder at the top of a volume (/opt, C:\Users): no install
// makes those, and a record that names them is not the installation's
// word, even though they could only go when empty.
std::vector<fs::path> MadeParentsOf(const fs::path& app, const std::vector<std::string>& folders) {
    const fs::path home = Lexical(platform::HomeDir());
    std::vector<fs::path> parents;
    for (const std::string& folder : folders) {
        const fs::path parent = Lexical(FolderPath(folder));
        const fs::path below = parent.relative_path();
        if (parent.empty() || parent == app || !IsInside(app, parent) || std::distance(below.begin(), below.end()) < 2 ||
            (!home.empty() && IsInside(home, parent)))
            continue;
        parents.push_back(parent);
    }
    return parents;
}

// The key is base or one below it, name by name ignoring case; never for
// an empty base.
bool UnderKey(const std::string& key, const std::string& base) {
    const std::vector<std::string> parts = SplitText(key, '\\', SkipEmpty::Yes);
    const std::vector<std::string> own = SplitText(base, '\\', SkipEmpty::Yes);
    if (own.empty() || std::find(parts.begin(), parts.end(), "..") != parts.end()) return false;
    return parts.size() >= own.size() && std::equal(own.begin(), own.end(), parts.begin(),
                                                    [](const auto& a, const auto& b) { return SameText(a, b); });
}

// The key is the product key or one below it, or the product's entry in the
// system's list of installed programs or one below that.
bool UnderProductKey(const std::string& key) {
    return UnderKey(key, ProductRegistryKey(kProductOrvana)) || UnderKey(key, ProductProgramEntryKey(kProductOrvana));
}

// The working state of one removal run.
class Removal {
public:
    Removal(const TaskInput& input, TaskContext& context, const Reach& reach)
        : input_(input), context_(context), reach_(reach), places_(reach.places) {}

    void Item(const PlacedItem& item) {
        lasting_ = false;
        bool removed = false;
        switch (item.PlaceType) {
            case PlaceKind::RegistryKey:
            case PlaceKind::RegistryValue: removed = RegistryItem(item); break;
            case PlaceKind::InstallationFolder:
                if (SameText(item.NameValue, kMadeParentRole)) {
                    removed = MadeParentItem(item);
                    break;
                }
                [[fallthrough]];
            case PlaceKind::MakerMenuFolder:
            case PlaceKind::ProgramGroup: removed = FolderItem(item); break;
            case PlaceKind::File:
            case PlaceKind::Shortcut:
            case PlaceKind::MenuFile: removed = FileItem(item); break;
            default:
                context_.AddProtocol(kError, Append::Yes);
                context_.AddProtocolFmt(kUnknownKind, {std::int64_t{static_cast<std::uint8_t>(item.PlaceType)}});
                lasting_ = true;
                break;
        }
        if (removed) return;
        // An item that no run can ever act on is reported once and
        // dropped: kept in the record it would hold the record, and the
        // installation's folders, for good. Only what may go another time
        // (a file in use, a busy registry) keeps the record.
        if (lasting_) {
            ++dropped_;
            return;
        }
        ++failures_;
        left_.push_back(item);
    }

    // The record's own item and the wizard's own file, which go last or
    // after the wizard has ended.
    bool IsRecord(const PlacedItem& item) const {
        const auto file = Resolved(FileOf(item));
        return file && SamePathText(*file, reach_.record);
    }

    // The folders made above the application folder that still wait for
    // it to go.
    std::vector<std::string> ParentsLeft() const {
        return Exists(FolderPath(reach_.folders.app)) ? parents_ : std::vector<std::string>{};
    }

    // Ends the run; true when everything listed is gone.
    bool Finish(RemovalKind kind) {
        const TaskFolders& folders = reach_.folders;
        const auto backup = places_.Folder(folders.backup);
        if (backup && IsRealFolder(*backup))
            if (const auto held = places_.Hold(*backup)) DeleteFiles(platform::PathText(held->Path()), "*.bkp");
        std::vector<fs::path> all;
        for (const auto& [folder, item] : folders_) all.push_back(folder);
        for (const std::string& folder : {folders.backup, folders.data})
            if (const auto real = places_.Folder(folder)) all.push_back(*real);
        RemoveEmptyFolders(all);

        // The record goes last, and only when nothing it lists is left, so
        // that a run that was stopped or could not remove something can be
        // repeated until everything is gone. What no run could ever remove
        // does not hold it, but the verdict still says it was not removed.
        bool complete = failures_ == 0 && reach_.recordComplete;
        if (!reach_.record.empty()) {
            if (complete) {
                context_.AddProtocolFmt("Вилучення файлу '%s'", {platform::PathText(reach_.record)});
                complete = !Exists(reach_.record) || DeleteRegularFile(reach_.record);
                // The folders go at once: without the record no later run
                // could find them.
                if (complete) {
                    RemoveEmptyFolders(all);
                    RemoveOwnAppFolder();
                    RemoveMadeParents();
                }
                Verdict(complete);
            } else if (reach_.recordComplete) {
                KeepWhatIsLeft();
            }
        }
        RemoveOwnAppFolder();
        complete = complete && dropped_ == 0;

        context_.AddProtocol(kProtocolSeparator);
        // A roll-back takes back what a failed run placed; an installed copy
        // that the run was to replace stays, so "removed" would not be true.
        if (kind == RemovalKind::RollBack)
            context_.AddProtocolFmt("Встановлення застосунку %s скасовано", {kProductTitle});
        else if (complete)
            context_.AddProtocolFmt("Застосунок %s вилучено з Вашого комп'ютера", {kProductTitle});
        else
            context_.AddProtocolFmt("Застосунок %s вилучено не повністю", {kProductTitle});
        return complete;
    }

private:
    void Verdict(bool ok) { context_.AddProtocol(ok ? kOk : kError, Append::Yes); }

    // A wizard that runs from the application folder still lies in it; the
    // folder is left to the form's closing, after the wizard's file.
    // The database of an installation for all users lies apart from the
    // programs, in a product folder of its own (below /var/opt), which goes
    // with the maker's folder as the application folder's do, once empty.
    void RemoveOwnAppFolder() const {
        const std::string& app = reach_.folders.app;
        if (!app.empty() && !IsRunFromAppDir(app, input_.wizardPath)) RemoveAppFolder(app);
        if (reach_.folders.data.empty()) return;
        const fs::path variable = FolderPath(reach_.folders.data).parent_path();
        if (SameText(platform::PathText(variable.filename()), kProductFolder) &&
            !SameFolder(platform::PathText(variable), app))
            RemoveAppFolder(platform::PathText(variable));
    }

    // The record keeps what could not be removed, and the folders, so that
    // the next run finds them: the installation's own, and the menu and
    // desktop folders that are still there because something left holds
    // them, which the run that removes it then takes too.
    void KeepWhatIsLeft() {
        std::vector<PlacedItem> items = InstallationFolderItems(reach_.folders);
        std::vector<PlacedItem> left = left_;
        for (const auto& [folder, item] : folders_)
            if (Exists(folder)) left.push_back(item);
        for (const std::string& parent : parents_)
            left.push_back({PlaceKind::InstallationFolder, 0, parent, kMadeParentRole});
        for (const PlacedItem& item : left)
            if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
        try {
            WriteUninstallRecord(items, platform::PathText(reach_.record.parent_path()),
                                 platform::PathText(reach_.record.filename()), input_.wizardVersion);
        } catch (const std::exception&) {
            // The record as it was still lists everything that is left.
        }
    }

    // failure says why a store that could not be opened was not.
    platform::Registry* Store(std::uint32_t handle, platform::RegistryFailure& failure) {
        const bool machine = handle == static_cast<std::uint32_t>(platform::RegistryRoot::LocalMachine);
        auto& store = stores_[machine ? 1 : 0];
        // A store that was busy is tried again for the next item.
        if (!store)
            store = platform::Registry::Open(
                machine ? platform::RegistryRoot::LocalMachine : platform::RegistryRoot::CurrentUser,
                platform::RegistryAccess::Write, &failure);
        return store.get();
    }

    bool RegistryItem(const PlacedItem& item) {
        if (item.PlaceType == PlaceKind::RegistryKey)
            context_.AddProtocolFmt("Вилучення ключа реєстру '%s'", {item.NameRoot});
        else
            context_.AddProtocolFmt("Очищення значення ключа реестру '%s' '%s'", {item.NameRoot, item.NameValue});
        // A record may name any value; only those under the product's own
        // key are surely the installation's. A roll-back takes back what
        // this run's content packets wrote, wherever they wrote it.
        if (item.PlaceType == PlaceKind::RegistryValue && !reach_.record.empty() && !UnderProductKey(item.NameRoot)) {
            Verdict(false);
            context_.AddProtocolFmt(kForeignValue, {item.NameRoot, item.NameValue, kProductTitle});
            return false;
        }
        // Keys other than the product key are never deleted whole: they
        // go only when the removal of their values leaves them empty.
        if (item.PlaceType == PlaceKind::RegistryKey && !SameText(item.NameRoot, ProductRegistryKey(kProductOrvana))) {
            Verdict(true);
            return true;
        }
        // A key goes only when this deletion leaves it empty, and with it
        // the parents this leaves empty, in the same change of the store: a
        // key that held nothing already is not the removal's to take,
        // whoever emptied it, since nothing tells it from one the user made.
        platform::RegistryFailure failure = platform::RegistryFailure::None;
        platform::Registry* registry = Store(item.RegKeyHandle, failure);
        bool gone = false;
        if (registry) {
            if (item.PlaceType == PlaceKind::RegistryKey) {
                registry->DeleteKey(item.NameRoot, platform::EmptiedKeys::Delete);
                gone = KeyGone(*registry, item.NameRoot);
            } else if (const std::string entry = ProductProgramEntryKey(kProductOrvana);
                       UnderKey(item.NameRoot, entry)) {
                // The list of installed programs is the system's: the entry
                // goes with its last value, the list stays even when that
                // leaves it empty.
                registry->DeleteValue(item.NameRoot, item.NameValue, platform::EmptiedKeys::Keep);
                const auto values = registry->ValueNames(entry);
                const auto subKeys = registry->SubKeys(entry);
                if (values && values->empty() && subKeys && subKeys->empty()) registry->DeleteKey(entry);
                gone = ValueGone(*registry, item.NameRoot, item.NameValue);
            } else {
                registry->DeleteValue(item.NameRoot, item.NameValue, platform::EmptiedKeys::Delete);
                gone = ValueGone(*registry, item.NameRoot, item.NameValue);
            }
            failure = registry->LastFailure();
        }
        Verdict(gone);
        // Why, where the store says: busy, full or damaged.
        if (!gone && failure != platform::RegistryFailure::None) context_.AddProtocol(RegistryFailureText(failure));
        return gone;
    }

    bool FolderItem(const PlacedItem& item) {
        // The line names the folder in the platform's form, whichever
        // separator the record holds.
        context_.AddProtocolFmt("Вилучення теки '%s'",
                                {platform::PathText(platform::Utf8Path(item.NameRoot).make_preferred())});
        // A record may hold the folder with a separator at its end; the
        // folder itself is meant, not what a link in its place leads to.
        const fs::path path = FolderPath(item.NameRoot);
        // A folder that is gone already is done; one the uninstall may not
        // look for is refused below.
        if (MayLookFor(path) && !Exists(path)) {
            Verdict(true);
            return true;
        }
        // A link in the folder's place is not a folder of the installation:
        // removing it would act on whatever it points to.
        OwnPlaces::Miss miss = OwnPlaces::Miss::None;
        const auto folder = places_.Judge(path, miss);
        if (folder && platform::IsLink(*folder)) miss = OwnPlaces::Miss::ThroughLink;
        const bool own = folder && miss == OwnPlaces::Miss::None && IsRealFolder(*folder);
        if (own) folders_.emplace_back(*folder, item);
        Verdict(own);
        Refuse(miss, path);
        return own;
    }

    // A folder the installation made above its application folder waits
    // for the end, when the application folder is gone. The record may
    // name as such only a folder that holds the application folder.
    bool MadeParentItem(const PlacedItem& item) {
        if (!reach_.record.empty() &&
            !MadeParentsOf(Lexical(FolderPath(reach_.folders.app)), {item.NameRoot}).empty()) {
            parents_.push_back(item.NameRoot);
            return true;
        }
        const fs::path parent = Lexical(FolderPath(item.NameRoot));
        context_.AddProtocolFmt("Вилучення теки '%s'", {platform::PathText(parent)});
        Verdict(false);
        Refuse(OwnPlaces::Miss::Outside, parent);
        lasting_ = true;
        return false;
    }

    // The folders the installation made above its application folder, as
    // far as nothing else has been put in them; a link is never followed
    // or removed. Only once the application folder is gone: a wizard that
    // runs from it hands them to the form's end (see ParentsLeft).
    void RemoveMadeParents() const {
        if (!Exists(FolderPath(reach_.folders.app)))
            RemoveEmptyFolders(MadeParentsOf(Lexical(FolderPath(reach_.folders.app)), parents_));
    }

    // The line that says why an item was left alone.
    void Refuse(OwnPlaces::Miss miss, const fs::path& path) {
        if (miss == OwnPlaces::Miss::Outside)
            context_.AddProtocolFmt(kOutside, {platform::PathText(path), kProductTitle});
        else if (miss == OwnPlaces::Miss::ThroughLink)
            context_.AddProtocolFmt(kThroughLink, {platform::PathText(path)});
    }

    // The file an item names, in the platform's form; empty when it names
    // none.
    static fs::path FileOf(const PlacedItem& item) {
        // A package name may carry a folder part written on Windows
        // ("help\index.htm"); the file was placed in that subfolder.
        std::string name = item.NameValue;
        if (item.PlaceType == PlaceKind::File)
            if (const auto relative = PackageRelativePath(name)) name = *relative;
        // A name that names a drive or a server of its own ("C:\x", "C:x",
        // "\\server\share\x" on Windows) is no name inside the folder.
        if (item.NameRoot.empty() || name.empty() || platform::Utf8Path(name).has_root_name()) return {};
        // Joined as text: a name that starts with a separator stays inside
        // the root instead of replacing it, as a path join would.
        return platform::Utf8Path(FolderTextWithSeparator(item.NameRoot) + name).make_preferred();
    }

    bool FileItem(const PlacedItem& item) {
        const fs::path path = FileOf(item);
        context_.AddProtocolFmt("Вилучення файлу '%s'", {platform::PathText(path)});
        OwnPlaces::Miss miss = OwnPlaces::Miss::None;
        const auto file = FileInPlace(path, miss);
        bool removed = false;
        bool foreign = false;
        if (!file) {
            // Outside the installation's places: refused where anything is
            // there. Where nothing is (a run that was stopped had removed it
            // already, the desktop has moved since), nothing is left to do,
            // and the record can still be completed.
            removed = !path.empty() && MayLookFor(path) && !Exists(path);
            if (removed) miss = OwnPlaces::Miss::None;
        } else if (reach_.wizardDeferred && SamePathText(*file, reach_.wizard)) {
            // The running wizard's own file goes once it has ended.
            removed = true;
            left_.push_back(item);
        } else if (platform::IsLink(*file)) {
            // A link is never removed in the file's place: the line says why.
            miss = OwnPlaces::Miss::ThroughLink;
        } else {
            foreign = Exists(*file) && !places_.MayRemove(*file);
            removed = !Exists(*file) || (!foreign && DeleteOwnFile(*file));
        }
        Verdict(removed);
        if (path.empty()) {
            context_.AddProtocolFmt(kNotAName, {item.NameValue, item.NameRoot});
            lasting_ = true;
        } else {
            Refuse(miss, path);
        }
        if (foreign) context_.AddProtocolFmt(kNotOurShortcut, {platform::PathText(path), kProductTitle});
        if (!file || item.PlaceType != PlaceKind::File) return removed;
        RemoveEmptySubfolders(file->parent_path(), item.NameRoot);
        // The settings file beside the application and a table's companion
        // files go with it, without lines of their own. The settings file is
        // "Orvana.ini", whatever the case of the program's name.
        if (LowerCase(platform::PathText(path)).find("orvana.exe") != std::string::npos)
            for (const std::string& ini :
                 ListFiles(platform::PathText(file->parent_path()), LowerCase(kSettingsFileName), WithFolder::Yes))
                DeleteOwnFile(platform::Utf8Path(ini));
        if (SameText(platform::PathText(file->extension()), ".dat")) {
            for (const char* extension : kTableCompanions) DeleteOwnFile(fs::path(*file).replace_extension(extension));
            // Only the first table file of a run looks for the lock file.
            if (!lockFileHandled_) {
                lockFileHandled_ = true;
                DeleteOwnFile(file->parent_path() / kTableLockFileName);
            }
        }
        return removed;
    }

    // Deletes a file the places gave, through its folder held open, so
    // that the file removed is the one that was judged. Nothing there is
    // nothing to delete.
    bool DeleteOwnFile(const fs::path& file) const {
        if (!Exists(file)) return false;
        const auto folder = places_.Hold(file.parent_path());
        return folder && DeleteRegularFile(folder->Path() / file.filename());
    }

    // The subfolders that a package name's folder part made, from the
    // file's folder up to the item's own folder, as far as they are empty.
    static void RemoveEmptySubfolders(fs::path folder, const std::string& root) {
        std::error_code ec;
        const fs::path top = fs::weakly_canonical(FolderPath(root), ec);
        while (!ec && IsInside(folder, top) && folder != top && IsRealFolder(folder) && fs::is_empty(folder, ec) &&
               !ec) {
            fs::remove(folder, ec);
            folder = folder.parent_path();
        }
    }

    // The file as the removal may touch it: inside the installation's
    // places with no link on its way, its name a plain name. None
    // otherwise, and miss says why.
    std::optional<fs::path> FileInPlace(const fs::path& file, OwnPlaces::Miss& miss) const {
        miss = OwnPlaces::Miss::Outside;
        if (file.empty()) return std::nullopt;
        const fs::path name = file.filename();
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        return places_.Judge(file, miss);
    }

    const TaskInput& input_;
    TaskContext& context_;
    const Reach& reach_;
    OwnPlaces places_;
    // The folders to remove at the end, each with the item that named it.
    std::vector<std::pair<fs::path, PlacedItem>> folders_;
    std::unique_ptr<platform::Registry> stores_[2];
    // Items that were not removed: those another run may still remove, and
    // those no run ever can (set by the item's handler).
    int failures_ = 0;
    int dropped_ = 0;
    bool lasting_ = false;
    std::vector<PlacedItem> left_;
    // The folders made above the application folder, removed at the end.
    std::vector<std::string> parents_;
    bool lockFileHandled_ = false;
};

// Walking by descending kind removes shortcuts before the group folder
// that holds them, and that folder before the maker's folder above it.
TaskResult Remove(const TaskInput& input, TaskContext& context, std::vector<PlacedItem> items, RemovalKind kind,
                  Reach reach) {
    TaskResult result;
    if (items.empty()) return result;
    std::stable_sort(items.begin(), items.end(),
                     [](const PlacedItem& a, const PlacedItem& b) { return a.PlaceType > b.PlaceType; });
    if (!input.wizardPath.empty() && IsRunFromAppDir(reach.folders.app, input.wizardPath))
        if (const auto wizard = Resolved(platform::Utf8Path(input.wizardPath))) {
            reach.wizard = *wizard;
            reach.wizardDeferred = true;
        }
    if (!reach.record.empty()) reach.record = Resolved(reach.record).value_or(reach.record);

    Removal removal(input, context, reach);
    context.AddProtocol("Вилучення застосунку");
    context.AddProtocol(kProtocolSeparator);
    for (const PlacedItem& item : items)
        if (reach.record.empty() || !removal.IsRecord(item)) removal.Item(item);
    const bool complete = removal.Finish(kind);
    result.outcome = kind == RemovalKind::Uninstall && complete ? TaskOutcome::Succeeded : TaskOutcome::Failed;
    if (complete)
        for (const std::string& parent : removal.ParentsLeft())
            result.placedItems.push_back({PlaceKind::InstallationFolder, 0, parent, kMadeParentRole});
    return result;
}

// The folders the product's folder keys name, when they describe the
// installation whose record lies in recordFolder: their application folder
// is that folder. Keys that name another folder belong to another copy.
std::optional<TaskFolders> FolderKeysOf(const fs::path& recordFolder) {
    const auto lines = ReadProductFolderKeys(kProductOrvana);
    if (!lines) return std::nullopt;
    TaskFolders keys;
    for (const std::string& line : *lines) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq);
        std::string* folder = SameText(name, kAppFolderRole)      ? &keys.app
                              : SameText(name, kDataFolderRole)   ? &keys.data
                              : SameText(name, kBackupFolderRole) ? &keys.backup
                                                                  : nullptr;
        if (folder) *folder = line.substr(eq + 1);
    }
    if (!SameFolder(keys.app, platform::PathText(recordFolder))) return std::nullopt;
    keys.app = platform::PathText(recordFolder);
    return keys;
}

// The installation a record describes, as the system knows it, never as
// the record says: its application folder is the one that holds the
// record; its folders are those of the folder keys where they name that
// folder, otherwise the application folder alone. Within them the record's
// folder items may still say where the database and the backups lie.
Reach ReachOf(const std::string& recordPath, const std::vector<PlacedItem>& items) {
    Reach reach;
    reach.record = platform::Utf8Path(recordPath);
    const fs::path folder = reach.record.parent_path();
    if (const auto keys = FolderKeysOf(folder)) {
        reach.folders = *keys;
        reach.places = {keys->app, keys->data, keys->backup};
        return reach;
    }
    reach.folders.app = platform::PathText(folder);
    reach.places = {reach.folders.app};
    // An installation for all users keeps its database apart, in the
    // system's folder of shared variable data. Where the record lies in the
    // system's folder of an installation for all users, that folder's
    // counterpart is the installation's too: an uninstall cut short after
    // the folder keys went must still find the database there.
    const auto product = [](const std::string& base) {
        return platform::PathText(FolderPath(base) / kMakerFolder / kProductFolder);
    };
    const std::string common = GetSpecialFolder(CSIDL_COMMON_APPDATA);
    if (!common.empty() && SameFolder(product(common), reach.folders.app))
        reach.places.push_back(product(CommonVariableDataFolder()));
    for (const PlacedItem& item : items) {
        if (item.PlaceType != PlaceKind::InstallationFolder) continue;
        if (SameText(item.NameValue, kDataFolderRole))
            reach.folders.data = item.NameRoot;
        else if (SameText(item.NameValue, kBackupFolderRole))
            reach.folders.backup = item.NameRoot;
    }
    return reach;
}

}  // namespace

TaskResult RemoveInstalledItems(const TaskInput& input, TaskContext& context, std::vector<PlacedItem> items,
                                RemovalKind kind) {
    Reach reach;
    reach.folders = input.folders;
    reach.places = {input.folders.app, input.folders.data, input.folders.backup};
    return Remove(input, context, std::move(items), kind, std::move(reach));
}

TaskResult UninstallFromRecord(const TaskInput& input, TaskContext& context, const std::string& recordPath) {
    if (!FileExists(recordPath)) {
        // Where the record lies the registry says; while another program
        // holds the registry that is not known, and "no record" would not
        // be true.
        platform::RegistryFailure registry = platform::RegistryFailure::None;
        ReadProductFolderKeys(kProductOrvana, &registry);
        if (registry == platform::RegistryFailure::Busy) {
            context.AddProtocolFmt(kRegistryBusy, {kProductTitle});
            return TaskResult{};
        }
        context.ShowError("Попередження",
                          Format("Відсутній файл з даними для вилучення застосунку %s:", {kProductTitle}) + "\n" +
                              recordPath + "\n\nВиконання завдання у автоматичному режимі не можливо");
        return TaskResult{};
    }
    context.AddProtocol("Відкриття файлу: " + recordPath);
    try {
        Result<RecordReading> read = ReadUninstallRecord(recordPath, context);
        if (!read) {
            context.AddProtocol(kError, Append::Yes);
            return TaskResult{};
        }
        RecordReading& reading = *read;
        context.AddProtocol(kOk, Append::Yes);
        Reach reach = ReachOf(recordPath, reading.items);
        reach.recordComplete = reading.complete;
        return Remove(input, context, std::move(reading.items), RemovalKind::Uninstall, std::move(reach));
    } catch (const std::exception&) {
        context.AddProtocol(kError, Append::Yes);
        return TaskResult{};
    }
}

bool IsRunFromAppDir(const std::string& appDir, const std::string& wizardPath) {
    const std::string wizardFolder = platform::PathText(platform::Utf8Path(wizardPath).parent_path());
    // Either separator names the same folder where the platform takes both.
    const auto text = [](const std::string& folder) { return platform::PathText(FolderPath(folder).make_preferred()); };
    return !appDir.empty() && SameText(text(wizardFolder), text(appDir));
}

void RemoveAppFolder(const std::string& appDir, const std::vector<std::string>& madeParents) {
    const fs::path folder = FolderPath(appDir);
    // A folder that is gone already (the removal of the installation's
    // folders took it) still lets the maker's folder go.
    if (folder.empty() || (Exists(folder) && !RemoveEmptyFolder(folder))) return;
    const fs::path parent = folder.parent_path();
    if (SameText(platform::PathText(parent.filename()), kMakerFolder)) RemoveEmptyFolder(parent);
    RemoveEmptyFolders(MadeParentsOf(Lexical(folder), madeParents));
}

std::string SetAsideRunningFile(const std::string& path) {
    const std::string temp = TempFolder();
    if (temp.empty()) return path;
    const fs::path aside =
        platform::Utf8Path(temp + Format("%s.%d.old", {platform::PathText(platform::Utf8Path(path).filename()),
                                                       std::int64_t{platform::CurrentProcessId()}}));
    std::error_code ec;
    if (Exists(aside)) return path;
    fs::rename(platform::Utf8Path(path), aside, ec);
    return ec ? path : platform::PathText(aside);
}

}  // namespace orv
