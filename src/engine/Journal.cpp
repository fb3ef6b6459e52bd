#include "engine/Journal.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/Instance.h"
#include "platform/Registry.h"
#include "platform/Paths.h"
#include "util/AtomicFile.h"
#include "util/FileCtrlUtils.h"
#include "util/ProductKeys.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

constexpr const char* kJournalFile = "journal";
constexpr const char* kHeader = "orvsetup journal 1";
constexpr const char* kDone = "done";
constexpr const char* kCannotKeep = "Неможливо зберегти копію файлу '%s'";
constexpr const char* kCannotSync = "Неможливо записати на диск зміни у теці '%s'";
constexpr const char* kLockFile = "lock";
constexpr const char* kPlaceHeader = "orvsetup journal place 1";
constexpr const char* kNotOwned =
    "Журнал перерваного завдання '%s' не використано: його створив не цей користувач або його можуть змінювати інші";
constexpr const char* kOutside =
    "Журнал перерваного завдання '%s' не використано: він називає '%s' поза теками застосунку";
constexpr const char* kDamaged = "Журнал перерваного завдання '%s' не використано: він пошкоджений";
constexpr const char* kStillRunning =
    "Журнал завдання '%s' не відновлюється: завдання ще виконує інший майстер встановлення";

// Paths are written as they are, byte for byte, with only the three bytes
// that would break a line escaped.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\t')
            out += "%09";
        else
            out += c;
    }
    return out;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string code = text.substr(i + 1, 2);
            if (code == "25" || code == "0A" || code == "09") {
                out += code == "25" ? '%' : code == "0A" ? '\n' : '\t';
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The folders of path's parent chain that do not exist yet, outermost first.
std::vector<fs::path> MissingFolders(const fs::path& path) {
    std::vector<fs::path> missing;
    for (fs::path dir = path; !dir.empty() && !Exists(dir); dir = dir.parent_path()) {
        missing.push_back(dir);
        if (dir == dir.parent_path()) break;
    }
    std::reverse(missing.begin(), missing.end());
    return missing;
}

// The files an SQLite database leaves beside a table while it is changed.
// Put back an old table without removing them, and the engine would apply
// the new table's journal to it.
const char* const kEngineCompanions[] = {"-journal", "-wal", "-shm"};

struct Entry {
    char kind = 0;  // F folder created, A file added, K file kept, I item placed, V value kept
    std::string path;
    std::string kept;
    PlacedItem item;
    KeptValue value;
};

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

struct Reading {
    bool done = false;
    std::vector<Entry> entries;
    std::vector<fs::path> reach;  // the installation's folders, the first holding the journal
    bool damaged = false;         // a line that is no entry of this journal
};

Reading ReadJournal(const fs::path& file) {
    Reading reading;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return reading;
    while (std::getline(in, line)) {
        // A line cut short by a crash has no line end and is not an entry;
        // nothing was done after it was begun.
        if (in.eof()) break;
        if (line == kDone) {
            reading.done = true;
            break;
        }
        if (line.size() < 2 || line[1] != ' ') {
            reading.damaged = true;
            continue;
        }
        if (line[0] == 'R') {
            reading.reach.push_back(platform::Utf8Path(Unescape(line.substr(2))));
            continue;
        }
        Entry entry;
        entry.kind = line[0];
        const std::string rest = line.substr(2);
        if (entry.kind == 'F' || entry.kind == 'A') {
            entry.path = Unescape(rest);
        } else if (entry.kind == 'K') {
            const auto tab = rest.find('\t');
            if (tab == std::string::npos) continue;
            entry.kept = rest.substr(0, tab);
            entry.path = Unescape(rest.substr(tab + 1));
            // A kept copy is named by its number in the journal's folder and
            // nothing else.
            if (entry.kept.empty() || entry.kept.size() > 9 ||
                entry.kept.find_first_not_of("0123456789") != std::string::npos) {
                reading.damaged = true;
                continue;
            }
        } else if (entry.kind == 'V') {
            std::vector<std::string> parts;
            std::stringstream fields(rest);
            for (std::string part; std::getline(fields, part, '\t');) parts.push_back(part);
            if (parts.size() < 5) continue;
            try {
                entry.value = {static_cast<std::uint32_t>(std::stoul(parts[0])), Unhex(parts[1]), Unhex(parts[2]),
                               static_cast<std::uint32_t>(std::stoul(parts[3])), Unhex(parts[4])};
            } catch (const std::exception&) {
                continue;
            }
        } else if (entry.kind == 'I') {
            std::vector<std::string> parts;
            std::stringstream fields(rest);
            std::string part;
            while (std::getline(fields, part, '\t')) parts.push_back(Unescape(part));
            if (parts.size() < 3) continue;
            try {
                entry.item.PlaceType = static_cast<PlaceKind>(static_cast<std::uint8_t>(std::stoul(parts[0])));
                entry.item.RegKeyHandle = static_cast<std::uint32_t>(std::stoul(parts[1]));
            } catch (const std::exception&) {
                continue;
            }
            entry.item.NameRoot = parts[2];
            entry.item.NameValue = parts.size() > 3 ? parts[3] : std::string();
        } else {
            continue;
        }
        reading.entries.push_back(std::move(entry));
    }
    return reading;
}

void RemoveWritersLeftovers(const std::vector<Entry>& entries);

// Walks the entries backwards and puts back what they name.
RunJournal::Undone UndoEntries(const fs::path& folder, const std::vector<Entry>& entries) {
    RunJournal::Undone undone;
    RemoveWritersLeftovers(entries);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::error_code ec;
        const fs::path path = platform::Utf8Path(it->path);
        switch (it->kind) {
            case 'A':
                // Only a file or a link the run made; a folder in its place is
                // not what was noted.
                if (Exists(path) && !fs::is_directory(fs::symlink_status(path, ec)) && !fs::remove(path, ec))
                    undone.failed = true;
                break;
            case 'K': {
                const fs::path kept = folder / it->kept;
                // A kept file already put back by an earlier, interrupted undo is
                // gone from the journal's folder; the target then holds it.
                if (!Exists(kept)) break;
                platform::RenameOver(kept, path, ec);
                // On another volume the copy is written beside the file and
                // renamed over it, as every writer does, so that the file is
                // whole at every moment.
                if (ec && !CopyFileReplacing(kept, path)) undone.failed = true;
                break;
            }
            case 'F':
                if (fs::is_directory(fs::symlink_status(path, ec)) && fs::is_empty(path, ec)) fs::remove(path, ec);
                break;
            case 'I': undone.items.push_back(it->item); break;
            case 'V': undone.values.push_back(it->value); break;
            default: break;
        }
    }
    return undone;
}

// A file is written under a hidden name beside its target and renamed over
// it (".name.<16 hex digits>.part"). A run killed between the two leaves
// that file behind; it belongs to the run as much as the target does. A
// shortcut and a file of the menus are written the same way, into the
// folder their item names.
void RemoveWritersLeftovers(const std::vector<Entry>& entries) {
    std::map<fs::path, std::set<std::string>> names;
    for (const Entry& e : entries) {
        if (e.kind == 'A' || e.kind == 'K')
            names[platform::Utf8Path(e.path).parent_path()].insert(
                platform::PathText(platform::Utf8Path(e.path).filename()));
        else if (e.kind == 'I' && (e.item.PlaceType == PlaceKind::Shortcut || e.item.PlaceType == PlaceKind::MenuFile))
            names[FolderPath(e.item.NameRoot)].insert(e.item.NameValue);
    }
    for (const auto& [folder, files] : names) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = platform::PathText(it->path().filename());
            if (!platform::IsPartName(name)) continue;
            constexpr std::size_t kSuffix = 1 + 16 + 5;  // ".<hex>.part"
            if (!files.count(name.substr(1, name.size() - 1 - kSuffix))) continue;
            std::error_code removed;
            if (fs::is_regular_file(it->symlink_status(removed))) fs::remove(it->path(), removed);
        }
    }
}

// The folders noted as created, innermost first: the journal's own folder
// must go before them.
void RemoveCreatedFolders(const std::vector<fs::path>& folders) {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(*it, ec)) && fs::is_empty(*it, ec)) fs::remove(*it, ec);
    }
}

std::vector<fs::path> CreatedFolders(const std::vector<Entry>& entries) {
    std::vector<fs::path> folders;
    for (const Entry& e : entries)
        if (e.kind == 'F') folders.push_back(platform::Utf8Path(e.path));
    return folders;
}

fs::path Normal(const fs::path& path) {
    std::error_code ec;
    fs::path normal = fs::absolute(path, ec).lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

// Whether path lies inside folder (or is folder), by their names alone,
// compared as this system compares file names.
bool Inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (const fs::path& part : folder) {
        if (part.empty()) continue;
        if (p == path.end() || !platform::SamePathPart(*p, part)) return false;
        ++p;
    }
    return true;
}

// Whether every folder between base and path is a real folder: a link
// planted on the way would lead a rename or a removal elsewhere. The base
// itself may be a link of the user's own, and so may path's last part,
// which is replaced or removed as the link it is.
bool NoLinkOnTheWay(const fs::path& base, const fs::path& path) {
    fs::path at = base;
    const fs::path relative = path.lexically_relative(base);
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        if (std::next(it) == relative.end()) break;
        at /= *it;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(at, ec))) return false;
    }
    return true;
}

// The name of the first path of reading that lies outside the installation
// whose application folder is app, or none. Files lie in one of the
// installation's folders; a folder noted as made may also be one of those
// made on the way to one of them (the database of an installation for all
// users lies apart from the programs); a kept value is one of the product's.
std::optional<std::string> OutsideReach(const Reading& reading, const fs::path& app) {
    std::vector<fs::path> reach = reading.reach;
    if (reach.empty()) reach.push_back(app);
    if (Normal(reach.front()) != app) return platform::PathText(reach.front());
    const auto within = [&](const fs::path& path) {
        return path.is_absolute() && path == path.lexically_normal() &&
               std::any_of(reach.begin(), reach.end(),
                           [&](const fs::path& r) { return Inside(path, r) && NoLinkOnTheWay(r, path); });
    };
    const std::string productKey = ProductRegistryKey(kProductOrvana);
    for (const Entry& e : reading.entries) {
        const fs::path path = platform::Utf8Path(e.path);
        switch (e.kind) {
            case 'A':
            case 'K':
                if (!within(path)) return e.path;
                break;
            case 'F':
                if (!within(path) &&
                    !(path.is_absolute() && path == path.lexically_normal() &&
                      std::any_of(reach.begin(), reach.end(), [&](const fs::path& r) { return Inside(r, path); })))
                    return e.path;
                break;
            case 'V':
                if (!SameText(e.value.key, productKey)) return e.value.key;
                break;
            default: break;
        }
    }
    return std::nullopt;
}

// The folder where the places of journals are noted: the user's own, which
// nobody else writes (root's for an installation for all users).
fs::path PlaceFolder() {
    return platform::ConfigHome() / "kelmar" / "journals";
}

// Removes a note of a journal's place, and its folders once they are empty.
void RemovePlace(const fs::path& place) {
    std::error_code ec;
    fs::remove(place, ec);
    for (fs::path dir = place.parent_path(); dir != PlaceFolder().parent_path().parent_path(); dir = dir.parent_path())
        if (!fs::is_empty(dir, ec) || !fs::remove(dir, ec)) break;
}

// The name of the note of a journal's place: the application folder's text
// hashed, so that every run into the same folder has the same one.
std::string PlaceName(const fs::path& app) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : LowerCase(platform::PathText(app))) hash = (hash ^ c) * 1099511628211ull;
    static const char* digits = "0123456789abcdef";
    std::string name;
    for (int shift = 60; shift >= 0; shift -= 4) name += digits[(hash >> shift) & 15];
    return name + ".place";
}

// Writes the note of a journal's place, durably: the folders of the
// installation, the first of them the one that holds the journal, and the
// folders about to be made for it.
fs::path NotePlace(const std::vector<fs::path>& reach, const std::vector<fs::path>& missing) {
    std::string text = std::string(kPlaceHeader) + "\n";
    for (const fs::path& r : reach) text += "R " + Escape(platform::PathText(r)) + "\n";
    for (const fs::path& m : missing) text += "F " + Escape(platform::PathText(m)) + "\n";
    const fs::path folder = PlaceFolder();
    const fs::path place = folder / PlaceName(reach.front());
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, ec);
    fs::remove(place, ec);
    if (std::FILE* file = platform::CreateNewFile(place)) {
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (std::fclose(file) == 0 && written && platform::SyncFile(place) && platform::SyncFolder(folder) &&
            platform::SyncFolder(folder.parent_path()))
            return place;
    }
    RemovePlace(place);
    throw std::runtime_error(Format(kCannotKeep, {platform::PathText(place)}));
}

struct Place {
    fs::path file;
    std::vector<fs::path> reach;
    std::vector<fs::path> missing;
};

std::vector<Place> NotedPlaces() {
    std::vector<Place> places;
    {
        std::error_code ec;
        for (fs::directory_iterator it(PlaceFolder(), ec), end; !ec && it != end; it.increment(ec)) {
            // A note another user could have written decides nothing.
            if (!it->path().filename().string().ends_with(".place") || !platform::OwnedPrivately(it->path())) continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::string line;
            if (!std::getline(in, line) || line != kPlaceHeader) continue;
            Place place{it->path(), {}, {}};
            while (std::getline(in, line)) {
                if (line.size() < 2 || line[1] != ' ') continue;
                const fs::path path = platform::Utf8Path(Unescape(line.substr(2)));
                if (!path.is_absolute()) continue;
                if (line[0] == 'R') place.reach.push_back(path);
                if (line[0] == 'F') place.missing.push_back(path);
            }
            if (!place.reach.empty()) places.push_back(std::move(place));
        }
    }
    return places;
}

}  // namespace

std::string FolderRefusal(const std::string& folder) {
    fs::path existing = platform::Utf8Path(folder);
    std::error_code ec;
    while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
    if (fs::exists(existing, ec) && !fs::is_directory(existing, ec))
        return Format("Теку '%s' не створено: '%s' є файлом, а не текою", {folder, platform::PathText(existing)});
    return Format("Недостатньо прав для запису у теку '%s'", {folder});
}

RunJournal::RunJournal(const std::string& appDir, const std::vector<std::string>& otherFolders) {
    app_ = Normal(platform::Utf8Path(appDir));
    folder_ = app_ / kJournalFolder;
    file_ = folder_ / kJournalFile;
    std::vector<fs::path> reach{app_};
    for (const std::string& other : otherFolders)
        if (!other.empty()) reach.push_back(Normal(platform::Utf8Path(other)));
    const std::vector<fs::path> missing = MissingFolders(app_);
    // Noted before anything is made: a power failure from here on leaves a
    // note that the next wizard follows.
    place_ = NotePlace(reach, missing);
    std::error_code ec;
    // Made as every writer makes a folder, with its mode whatever the umask.
    if (!ForceDirectories(platform::PathText(app_))) {
        Abandon(missing);
        throw std::runtime_error(FolderRefusal(appDir));
    }
    if (Exists(folder_) || !fs::create_directory(folder_, ec) || ec) {
        Abandon(missing);
        // A folder the user may not write is said as such: the journal is
        // only the first file the run would have made there.
        if (!Exists(folder_) && !CanWriteFolder(platform::PathText(app_)))
            throw std::runtime_error(FolderRefusal(appDir));
        throw std::runtime_error(Format(kCannotKeep, {platform::PathText(folder_)}));
    }
    fs::permissions(folder_, fs::perms::owner_all, ec);
    try {
        // The lock says to every other wizard that this run goes on: its
        // journal is not one to recover.
        platform::LockedFile::Outcome outcome;
        lock_ = platform::LockedFile::Take(folder_ / kLockFile, outcome);
        if (!lock_) throw std::runtime_error(Format(kCannotKeep, {platform::PathText(folder_)}));
        open_ = true;
        Append(kHeader);
        for (const fs::path& r : reach) Append("R " + Escape(platform::PathText(r)));
        for (const fs::path& dir : missing) {
            noted_.insert(dir);
            Append("F " + Escape(platform::PathText(dir)));
        }
        Flush();
        if (!platform::SyncFolder(folder_) || !platform::SyncFolder(app_))
            throw std::runtime_error(Format(kCannotKeep, {platform::PathText(file_)}));
    } catch (const std::exception&) {
        open_ = false;
        out_.close();
        lock_.reset();
        fs::remove_all(folder_, ec);
        Abandon(missing);
        throw;
    }
    for (const fs::path& r : reach) Touch(r);
    made_ = missing;
}

RunJournal::~RunJournal() = default;

std::string RunJournal::FolderText() const {
    return platform::PathText(folder_);
}

// Takes back what a journal that could not be started had made.
void RunJournal::Abandon(const std::vector<fs::path>& made) {
    RemoveCreatedFolders(made);
    RemovePlace(place_);
}

void RunJournal::Append(const std::string& line) {
    // The file stays open for the run: an installation notes thousands
    // of files, and each line is in the system's hands once flushed,
    // which is all a process that is killed needs.
    if (!out_.is_open()) {
        out_.open(file_, std::ios::binary | std::ios::app);
        // The journal is this user's alone, whatever the caller's umask: the
        // next wizard follows no journal that someone else could have
        // written.
        std::error_code ec;
        fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    out_ << line << '\n';
    out_.flush();
    if (!out_) {
        // The next line opens the file afresh.
        out_.close();
        out_.clear();
        throw std::runtime_error(Format(kCannotKeep, {platform::PathText(file_)}));
    }
}

// The lines written so far reach the disk: what they describe may now be
// changed, even by a run that the power cuts short.
void RunJournal::Flush() {
    if (!platform::SyncFile(file_)) throw std::runtime_error(Format(kCannotKeep, {platform::PathText(file_)}));
}

void RunJournal::Touch(const fs::path& folder) {
    touched_.insert(folder);
}

// The folders up to folder that do not exist yet are noted before a writer
// makes them, so that undoing the run removes them again.
void RunJournal::NoteMissingFolders(const fs::path& folder) {
    for (const fs::path& dir : MissingFolders(folder))
        if (noted_.insert(dir).second) Append("F " + Escape(platform::PathText(dir)));
}

void RunJournal::NoteAhead(const std::vector<std::string>& paths) {
    bool added = false;
    for (const std::string& text : paths) {
        const fs::path path = Normal(platform::Utf8Path(text));
        if (noted_.count(path)) continue;
        std::error_code ec;
        // A file that exists is kept when its turn comes.
        if (fs::exists(fs::symlink_status(path, ec))) continue;
        noted_.insert(path);
        Touch(path.parent_path());
        NoteMissingFolders(path.parent_path());
        Append("A " + Escape(platform::PathText(path)));
        added = true;
    }
    if (added) Flush();
}

void RunJournal::BeforeWrite(const std::string& pathText) {
    const fs::path path = Normal(platform::Utf8Path(pathText));
    if (!noted_.insert(path).second) return;
    Touch(path.parent_path());
    NoteMissingFolders(path.parent_path());
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status) || fs::is_directory(status)) {
        // A folder in the file's place is left to the writer, which fails on
        // it; the journal must never remove it.
        if (!fs::exists(status)) Append("A " + Escape(platform::PathText(path)));
        Flush();
        return;
    }
    const std::string kept = std::to_string(kept_++);
    const fs::path copy = folder_ / kept;
    fs::create_hard_link(path, copy, ec);
    if (ec) {
        ec.clear();
        if (!fs::copy_file(path, copy, ec) || ec || !platform::SyncFile(copy))
            throw std::runtime_error(Format(kCannotKeep, {platform::PathText(path)}));
    }
    // The kept file's name must be on the disk before the file it keeps is
    // replaced, and so must the line that names it.
    if (!platform::SyncFolder(folder_)) throw std::runtime_error(Format(kCannotKeep, {platform::PathText(path)}));
    Append("K " + kept + "\t" + Escape(platform::PathText(path)));
    Flush();
}

void RunJournal::BeforeChangeInPlace(const std::string& pathText) {
    const fs::path path = Normal(platform::Utf8Path(pathText));
    Touch(path.parent_path());
    NoteMissingFolders(path.parent_path());
    for (const char* companion : kEngineCompanions) {
        const fs::path extra = platform::Utf8Path(platform::PathText(path) + companion);
        if (!Exists(extra) && noted_.insert(extra).second) Append("A " + Escape(platform::PathText(extra)));
    }
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // Written by this run already, undoing removes it or puts back the
    // copy kept before the write; a table the change makes (a checker's
    // copy) goes when undone.
    if (noted_.insert(path).second && fs::is_regular_file(status)) {
        const std::string kept = std::to_string(kept_++);
        // The copy is on the disk, contents and name, before the line that
        // names it: the change in place comes right after.
        if (!fs::copy_file(path, folder_ / kept, ec) || ec || !platform::SyncFile(folder_ / kept) ||
            !platform::SyncFolder(folder_))
            throw std::runtime_error(Format(kCannotKeep, {platform::PathText(path)}));
        Append("K " + kept + "\t" + Escape(platform::PathText(path)));
    } else if (!fs::exists(status)) {
        Append("A " + Escape(platform::PathText(path)));
    }
    Flush();
}

void RunJournal::BeforeMakeFolder(const std::string& folder) {
    const fs::path path = Normal(platform::Utf8Path(folder));
    Touch(path);
    NoteMissingFolders(path);
    Flush();
}

void RunJournal::NoteItem(const PlacedItem& item) {
    if (item.PlaceType == PlaceKind::Shortcut || item.PlaceType == PlaceKind::ProgramGroup ||
        item.PlaceType == PlaceKind::MakerMenuFolder)
        Touch(FolderPath(item.NameRoot));
    Append("I " + std::to_string(static_cast<int>(item.PlaceType)) + "\t" + std::to_string(item.RegKeyHandle) + "\t" +
           Escape(item.NameRoot) + "\t" + Escape(item.NameValue));
    Flush();
}

void RunJournal::KeepValue(const KeptValue& value) {
    Append("V " + std::to_string(value.root) + "\t" + Hex(value.key) + "\t" + Hex(value.name) + "\t" +
           std::to_string(value.type) + "\t" + Hex(value.data));
    Flush();
}

namespace {

// Everything written to the folders' volumes, and to the registry's stores,
// reaches the disk.
bool MakeDurable(const std::set<fs::path>& folders) {
    std::vector<fs::path> places(folders.begin(), folders.end());
    for (const auto root : {platform::RegistryRoot::CurrentUser, platform::RegistryRoot::LocalMachine}) {
        const fs::path store = platform::RegistryStorePath(root);
        if (!store.empty()) places.push_back(store.parent_path());
    }
    return platform::SyncVolumes(places);
}

}  // namespace

void RunJournal::Commit() {
    if (!open_) return;
    // Once the journal is marked done nothing undoes the run: what it wrote
    // has to be on the disk first, the record among it.
    if (!MakeDurable(touched_)) throw std::runtime_error(Format(kCannotSync, {platform::PathText(app_)}));
    Append(kDone);
    Flush();
    open_ = false;
    // Windows removes no folder that holds an open file.
    out_.close();
    lock_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
    RemovePlace(place_);
}

RunJournal::Undone RunJournal::Undo() {
    Undone undone;
    if (!open_) return undone;
    open_ = false;
    out_.close();
    const Reading reading = ReadJournal(file_);
    undone = UndoEntries(folder_, reading.entries);
    // What could not be put back stays in the journal, which the next
    // wizard undoes again; so does a journal whose undo cannot be made
    // durable.
    if (!undone.failed && !MakeDurable(touched_)) undone.failed = true;
    lock_.reset();
    if (undone.failed) return undone;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    RemoveCreatedFolders(CreatedFolders(reading.entries));
    RemovePlace(place_);
    return undone;
}

bool RestoreValues(const std::vector<KeptValue>& values) {
    bool ok = true;
    for (const KeptValue& v : values) {
        const auto store =
            platform::Registry::Open(static_cast<platform::RegistryRoot>(v.root), platform::RegistryAccess::Write);
        if (!store || !store->WriteValue(v.key, v.name, {static_cast<platform::RegistryType>(v.type), v.data}))
            ok = false;
    }
    return ok;
}

namespace {

// Undoes the journal in app, if one is there and may be trusted; false when
// one is left there (refused, still in use, or not put back whole).
// A journal whose run still goes on is said to be so only where it is the
// installation the task is for: the run of another installation is its own
// wizard's business, and no reason to hold this task back.
enum class Busy { Said, Passed };

bool RecoverOne(const fs::path& app, JournalRecovery& recovery, Busy busy) {
    const fs::path folder = app / kJournalFolder;
    const fs::path file = folder / kJournalFile;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return true;
    const std::string shown = platform::PathText(folder);
    // Only a journal that nobody but this user (or the administrator) could
    // have written is followed: another user's lines would steer the undo.
    if (!platform::OwnedPrivately(folder) || (Exists(file) && !platform::OwnedPrivately(file))) {
        recovery.refusals.push_back(Format(kNotOwned, {shown}));
        return false;
    }
    platform::LockedFile::Outcome outcome;
    std::unique_ptr<platform::LockedFile> lock = platform::LockedFile::Take(folder / kLockFile, outcome);
    if (outcome == platform::LockedFile::Outcome::HeldElsewhere) {
        if (busy == Busy::Said) recovery.refusals.push_back(Format(kStillRunning, {shown}));
        return false;
    }
    const Reading reading = ReadJournal(file);
    if (!reading.done && reading.damaged) {
        recovery.refusals.push_back(Format(kDamaged, {shown}));
        return false;
    }
    if (!reading.done && !reading.entries.empty()) {
        if (const auto outside = OutsideReach(reading, app)) {
            recovery.refusals.push_back(Format(kOutside, {shown, *outside}));
            return false;
        }
        recovery.found = true;
        RunJournal::Undone undone = UndoEntries(folder, reading.entries);
        std::set<fs::path> touched(reading.reach.begin(), reading.reach.end());
        touched.insert(app);
        if (undone.failed || !MakeDurable(touched)) {
            recovery.failed = true;
            return false;
        }
        recovery.items.insert(recovery.items.end(), undone.items.begin(), undone.items.end());
        recovery.values.insert(recovery.values.end(), undone.values.begin(), undone.values.end());
    }
    lock.reset();
    fs::remove_all(folder, ec);
    if (!reading.done) RemoveCreatedFolders(CreatedFolders(reading.entries));
    return true;
}

}  // namespace

JournalRecovery RecoverJournal(const std::string& appDir) {
    JournalRecovery recovery;
    std::vector<fs::path> done;
    const auto recover = [&](const fs::path& app, Busy busy) {
        if (std::find(done.begin(), done.end(), app) != done.end()) return true;
        done.push_back(app);
        return RecoverOne(app, recovery, busy);
    };
    if (!appDir.empty()) {
        const fs::path app = Normal(platform::Utf8Path(appDir));
        std::error_code ec;
        const fs::path place = PlaceFolder() / PlaceName(app);
        if (recover(app, Busy::Said) && fs::exists(place, ec)) RemovePlace(place);
    }
    // The runs noted elsewhere: an installation into a folder that this
    // wizard does not propose is found all the same.
    for (const Place& place : NotedPlaces()) {
        const fs::path app = Normal(place.reach.front());
        if (!recover(app, Busy::Passed)) continue;
        // A run cut short before its journal was begun leaves only the
        // folders it made for it.
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(app / kJournalFolder, ec))) RemoveCreatedFolders(place.missing);
        RemovePlace(place.file);
    }
    return recovery;
}

}  // namespace orv
