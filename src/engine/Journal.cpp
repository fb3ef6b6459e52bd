#include "engine/Journal.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "util/AtomicFile.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

constexpr const char* kJournalFile = "journal";
constexpr const char* kHeader = "orvsetup journal 1";
constexpr const char* kDone = "done";
constexpr const char* kCannotKeep = "Неможливо зберегти копію файлу '%s'";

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
        if (line.size() < 2 || line[1] != ' ') continue;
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
// shortcut is written the same way, into the folder its item names.
void RemoveWritersLeftovers(const std::vector<Entry>& entries) {
    std::map<fs::path, std::set<std::string>> names;
    for (const Entry& e : entries) {
        if (e.kind == 'A' || e.kind == 'K')
            names[platform::Utf8Path(e.path).parent_path()].insert(
                platform::PathText(platform::Utf8Path(e.path).filename()));
        else if (e.kind == 'I' && e.item.PlaceType == PlaceKind::Shortcut)
            names[FolderPath(e.item.NameRoot)].insert(e.item.NameValue);
    }
    for (const auto& [folder, files] : names) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = platform::PathText(it->path().filename());
            constexpr std::size_t kSuffix = 1 + 16 + 5;  // ".<hex>.part"
            if (name.size() <= 1 + kSuffix || name[0] != '.' || !name.ends_with(".part")) continue;
            const std::string stem = name.substr(1, name.size() - 1 - kSuffix);
            if (name[name.size() - kSuffix] != '.' || !files.count(stem)) continue;
            std::error_code removed;
            if (fs::is_regular_file(it->symlink_status(removed))) fs::remove(it->path(), removed);
        }
    }
}

// The folders noted as created, innermost first: the journal's own folder
// must go before them.
void RemoveCreatedFolders(const std::vector<Entry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::error_code ec;
        if (it->kind == 'F' && fs::is_directory(fs::symlink_status(platform::Utf8Path(it->path), ec)) &&
            fs::is_empty(platform::Utf8Path(it->path), ec))
            fs::remove(platform::Utf8Path(it->path), ec);
    }
}

}  // namespace

RunJournal::RunJournal(const std::string& appDir) {
    const fs::path app = fs::absolute(platform::Utf8Path(appDir)).lexically_normal();
    const fs::path appFolder = app.has_filename() ? app : app.parent_path();
    const std::vector<fs::path> missing = MissingFolders(appFolder);
    std::error_code ec;
    fs::create_directories(appFolder, ec);
    folder_ = appFolder / kJournalFolder;
    file_ = folder_ / kJournalFile;
    if (ec) throw std::runtime_error(Format("Недостатньо прав для запису у теку '%s'", {appDir}));
    if (Exists(folder_) || !fs::create_directory(folder_, ec) || ec) {
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) fs::remove(*it, ec);
        throw std::runtime_error(Format(kCannotKeep, {platform::PathText(folder_)}));
    }
    fs::permissions(folder_, fs::perms::owner_all, ec);
    open_ = true;
    Append(kHeader, false);
    for (const fs::path& dir : missing) Append("F " + Escape(platform::PathText(dir)), false);
    Append("", true);
}

RunJournal::~RunJournal() = default;

void RunJournal::Append(const std::string& line, bool durable) {
    if (!line.empty()) {
        // The file stays open for the run: an installation notes thousands
        // of files, and each line is in the system's hands once flushed,
        // which is all a process that is killed needs.
        if (!out_.is_open()) out_.open(file_, std::ios::binary | std::ios::app);
        out_ << line << '\n';
        out_.flush();
        if (!out_) {
            // The next line opens the file afresh.
            out_.close();
            out_.clear();
            throw std::runtime_error(Format(kCannotKeep, {platform::PathText(file_)}));
        }
    }
    // A kept file is only safe to replace once the line that names it can
    // no longer be lost.
    if (durable && !platform::SyncFile(file_))
        throw std::runtime_error(Format(kCannotKeep, {platform::PathText(file_)}));
}

// The folders up to folder that do not exist yet are noted before a writer
// makes them, so that undoing the run removes them again.
void RunJournal::NoteMissingFolders(const fs::path& folder) {
    for (const fs::path& dir : MissingFolders(folder)) Append("F " + Escape(platform::PathText(dir)), false);
}

void RunJournal::BeforeWrite(const std::string& pathText) {
    const fs::path path = fs::absolute(platform::Utf8Path(pathText)).lexically_normal();
    if (!noted_.insert(path).second) return;
    NoteMissingFolders(path.parent_path());
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status) || fs::is_directory(status)) {
        // A folder in the file's place is left to the writer, which fails on
        // it; the journal must never remove it.
        if (!fs::exists(status)) Append("A " + Escape(platform::PathText(path)), false);
        return;
    }
    const std::string kept = std::to_string(kept_++);
    const fs::path copy = folder_ / kept;
    fs::create_hard_link(path, copy, ec);
    if (ec) {
        ec.clear();
        if (!fs::copy_file(path, copy, ec) || ec)
            throw std::runtime_error(Format(kCannotKeep, {platform::PathText(path)}));
    }
    Append("K " + kept + "\t" + Escape(platform::PathText(path)), true);
}

void RunJournal::BeforeChangeInPlace(const std::string& pathText) {
    const fs::path path = fs::absolute(platform::Utf8Path(pathText)).lexically_normal();
    NoteMissingFolders(path.parent_path());
    for (const char* companion : kEngineCompanions) {
        const fs::path extra = platform::Utf8Path(platform::PathText(path) + companion);
        if (!Exists(extra)) Append("A " + Escape(platform::PathText(extra)), false);
    }
    if (!noted_.insert(path).second) {
        // Written by this run already: undoing removes it or puts back the
        // copy kept before the write.
        return;
    }
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) {
        // A table the change makes (a checker's copy) goes when undone.
        Append("A " + Escape(platform::PathText(path)), false);
        return;
    }
    if (!fs::is_regular_file(status)) return;
    const std::string kept = std::to_string(kept_++);
    if (!fs::copy_file(path, folder_ / kept, ec) || ec)
        throw std::runtime_error(Format(kCannotKeep, {platform::PathText(path)}));
    Append("K " + kept + "\t" + Escape(platform::PathText(path)), true);
}

void RunJournal::NoteItem(const PlacedItem& item) {
    Append("I " + std::to_string(static_cast<int>(item.PlaceType)) + "\t" + std::to_string(item.RegKeyHandle) + "\t" +
               Escape(item.NameRoot) + "\t" + Escape(item.NameValue),
           false);
}

void RunJournal::KeepValue(const KeptValue& value) {
    Append("V " + std::to_string(value.root) + "\t" + Hex(value.key) + "\t" + Hex(value.name) + "\t" +
               std::to_string(value.type) + "\t" + Hex(value.data),
           true);
}

void RunJournal::Commit() {
    if (!open_) return;
    Append(kDone, true);
    open_ = false;
    // Windows removes no folder that holds an open file.
    out_.close();
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

RunJournal::Undone RunJournal::Undo() {
    Undone undone;
    if (!open_) return undone;
    open_ = false;
    out_.close();
    const Reading reading = ReadJournal(file_);
    undone = UndoEntries(folder_, reading.entries);
    std::error_code ec;
    fs::remove_all(folder_, ec);
    RemoveCreatedFolders(reading.entries);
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

JournalRecovery RecoverJournal(const std::string& appDir) {
    JournalRecovery recovery;
    if (appDir.empty()) return recovery;
    const fs::path folder = platform::Utf8Path(appDir) / kJournalFolder;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return recovery;
    const Reading reading = ReadJournal(folder / kJournalFile);
    if (!reading.done && !reading.entries.empty()) {
        recovery.found = true;
        RunJournal::Undone undone = UndoEntries(folder, reading.entries);
        recovery.failed = undone.failed;
        recovery.items = std::move(undone.items);
        recovery.values = std::move(undone.values);
    }
    if (!recovery.failed) {
        fs::remove_all(folder, ec);
        if (!reading.done) RemoveCreatedFolders(reading.entries);
    }
    return recovery;
}

}  // namespace orv
