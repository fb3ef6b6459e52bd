// What an installation or update keeps in its journal before it writes,
// and how a run that failed or was stopped is undone by it.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "engine/InstallUpdateRun.h"
#include "packages/VersionKey.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "util/FileCtrlUtils.h"
#include "util/ProductKeys.h"
#include "util/StringUtils.h"
#include "util/WizardNames.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// Said after a failed or stopped run, once the files it had replaced are back.
constexpr const char* kRestoring = "Відновлення попереднього стану файлів застосунку";
constexpr const char* kRestoringValues = "Відновлення попередніх значень реєстру застосунку";
constexpr const char* kCannotBackUp = "Неможливо зберегти копію файлу '%s'";
constexpr const char* kTableKept = "Збереження копії таблиці '%s' у '%s'";
constexpr const char* kBackupElsewhere =
    "Теку резервних копій '%s' неможливо використати; копії таблиць зберігаються у '%s'";
constexpr const char* kNoBackupFolder = "Теку резервних копій '%s' неможливо використати";
constexpr const char* kJournalKept =
    "Журнал завдання залишено у '%s': майстер відновить попередній стан під час наступного запуску";

}  // namespace

// Copies from over to, as a new file: the journal may hold the old one
// under another name, which writing into it would change as well.
bool CopyReplacing(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::remove(platform::Utf8Path(to), ec);
    return fs::copy_file(platform::Utf8Path(from), platform::Utf8Path(to), ec) && !ec;
}

// Every file of the set that is not there yet is noted in the journal at
// once, before the first is written: one flush to the disk for them all
// instead of one for each, and a power failure half-way leaves none that
// the next wizard would not remove.
void InstallUpdateRun::NoteNewFiles() {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < set_.Count(); ++i)
        if (const auto folder = TargetFolder(KindOf(set_[i].Record)))
            paths.push_back(TargetPath(*folder, set_[i].Name()));
    journal_->NoteAhead(paths);
}

// The backup folder, made when missing (and noted first, so that undoing
// the run removes it again). A table is never replaced without a copy: when
// the chosen folder cannot be used, the copies go to "Backup" in the
// database folder, and the protocol says so; when that fails as well, the
// run stops before the table is touched.
void InstallUpdateRun::PrepareBackupFolder() {
    if (backupPrepared_) return;
    backupPrepared_ = true;
    const auto usable = [this](const std::string& folder) {
        if (folder.empty()) return false;
        if (!DirectoryExists(folder)) {
            journal_->BeforeMakeFolder(folder);
            if (!ForceDirectories(folder)) return false;
        }
        return FolderWritable(folder);
    };
    const std::string chosen = backup_;
    if (!usable(backup_)) {
        const std::string fallback = platform::PathText(platform::Utf8Path(Data()) / "Backup");
        backup_ = usable(fallback) ? fallback : std::string();
        if (!chosen.empty())
            context_.AddProtocol(backup_.empty() ? Format(kNoBackupFolder, {chosen})
                                                 : Format(kBackupElsewhere, {chosen, backup_}));
    }
    if (!backup_.empty()) backup_ = FolderTextWithSeparator(backup_);
    result_.backupFolder = backup_;
}

// A copy of a table in the backup folder, on which the run relies before it
// replaces the table; throws when it cannot be made. The copy's name. It
// never takes the place of an earlier copy, which may be the only one of
// rows that a later run replaced: "docs.dat.bkp" taken, the copy is
// "docs.dat.1.bkp", then "docs.dat.2.bkp".
std::string InstallUpdateRun::BackUpTable(const std::string& table, const std::string& name) {
    PrepareBackupFolder();
    if (backup_.empty()) throw std::runtime_error(Format(kCannotBackUp, {table}));
    const std::string stem = backup_ + FileNamePart(name);
    std::string copy = stem + ".bkp";
    for (int n = 1; FileExists(copy) || platform::IsLink(platform::Utf8Path(copy)); ++n)
        copy = stem + "." + std::to_string(n) + ".bkp";
    journal_->BeforeWrite(copy);
    if (!CopyReplacing(table, copy)) throw std::runtime_error(Format(kCannotBackUp, {table}));
    return copy;
}

// An installation over existing tables delivers empty ones: the user's
// tables are copied to the backup folder first, and a run that cannot
// copy them does not begin.
void InstallUpdateRun::KeepExistingTables() {
    for (std::size_t i = 0; i < set_.Count(); ++i) {
        const TORVPackage& package = set_[i];
        if (KindOf(package.Record) != PackageKind::Database) continue;
        const std::string table = TargetPath(Data(), package.Name());
        if (!FileExists(table)) continue;
        context_.AddProtocolFmt(kTableKept, {table, BackUpTable(table, package.Name())});
        context_.AddProtocol(kOk, Append::Yes);
    }
}

// The values an installation may write over are the product's (an
// installed copy's, or left by one): they are kept before the first
// content packet.
void InstallUpdateRun::KeepProductValues() {
    if (valuesKept_) return;
    valuesKept_ = true;
    KeepValuesOf(ProductRegistryKey(kProductOrvana));
}

// The values of the key in both roots as they are before the run changes
// them, for a roll-back to write back.
void InstallUpdateRun::KeepValuesOf(const std::string& key) {
    for (const auto root : {platform::RegistryRoot::CurrentUser, platform::RegistryRoot::LocalMachine}) {
        const auto store = platform::Registry::Open(root, platform::RegistryAccess::Read);
        const auto names = store ? store->ValueNames(key) : std::nullopt;
        if (!names) continue;
        for (const std::string& name : *names)
            if (const auto value = store->ReadValue(key, name))
                journal_->KeepValue({static_cast<std::uint32_t>(root), key, name,
                                     static_cast<std::uint32_t>(value->type), value->data});
    }
}

// The installation's entry in the system's list of installed programs,
// from which the system's settings show and remove it: written as the run
// ends, once the folder holds all it will, so that its size is known. Each
// value is in the journal before it is written and in the uninstall record
// afterwards, as the values of content packets are, so that a roll-back
// and the uninstall take the entry away again; an update writes it afresh
// and keeps the values it replaces for a roll-back.
void InstallUpdateRun::WriteProgramEntry() {
    const std::string key = ProductProgramEntryKey(kProductOrvana);
    if (!calls_.listInstalledProgram || key.empty() || App().empty()) return;
    KeepValuesOf(key);
    const fs::path app = platform::Utf8Path(App());
    const std::string wizard = platform::PathText(app / platform::Utf8Path(input_.wizardPath).filename());
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(app, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // The run's own journal goes when the run ends.
        if (it.depth() == 0 && it->path().filename() == kJournalFolderName) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code sizeEc;
        if (it->is_regular_file(sizeEc)) bytes += it->file_size(sizeEc);
    }
    using platform::RegistryType;
    const std::pair<const char*, platform::RegistryValue> values[] = {
        {"DisplayName", {RegistryType::String, "Orvana"}},
        {"DisplayVersion", {RegistryType::String, VersionText(ApplicationVersion())}},
        {"Publisher", {RegistryType::String, "Kelmar"}},
        {"InstallLocation", {RegistryType::String, App()}},
        {"DisplayIcon", {RegistryType::String, MainProgramPath()}},
        {"UninstallString", {RegistryType::String, "\"" + wizard + "\" /uninst"}},
        {"QuietUninstallString", {RegistryType::String, "\"" + wizard + "\" /uninst /quiet"}},
        // Kilobytes, rounded up, as the settings show it.
        {"EstimatedSize", platform::DwordValue(static_cast<std::uint32_t>((bytes + 1023) / 1024))},
        // The wizard offers no repair or change of an installation.
        {"NoModify", platform::DwordValue(1)},
        {"NoRepair", platform::DwordValue(1)},
    };
    auto root = input_.allUsers ? platform::RegistryRoot::LocalMachine : platform::RegistryRoot::CurrentUser;
    // An update keeps the entry in the root where the installation made it,
    // whoever runs the update: one installation is listed once.
    for (const auto made : {platform::RegistryRoot::CurrentUser, platform::RegistryRoot::LocalMachine}) {
        const auto found = install_ ? nullptr : platform::Registry::Open(made, platform::RegistryAccess::Read);
        if (found && found->KeyExists(key)) {
            root = made;
            break;
        }
    }
    platform::RegistryFailure failure = platform::RegistryFailure::None;
    const auto store = platform::Registry::Open(root, platform::RegistryAccess::Write, &failure);
    for (const auto& [name, value] : values) {
        if (!store) break;
        const PlacedItem item{PlaceKind::RegistryValue, static_cast<std::uint32_t>(root), key, name};
        journal_->NoteItem(item);
        if (!store->WriteValue(key, name, value)) {
            failure = store->LastFailure() == platform::RegistryFailure::None ? platform::RegistryFailure::Unusable
                                                                              : store->LastFailure();
            break;
        }
        result_.placedItems.push_back(item);
    }
    if (failure != platform::RegistryFailure::None) throw std::runtime_error(RegistryFailureText(failure));
}

// An installation writes its uninstall record, an update adds what it
// placed to it, before the journal closes: a record that cannot be
// written fails the run, which is then undone, so that nothing stays on
// the computer that no uninstall could find.
// The record also names the folders above the application folder that the
// run made for it, so that the uninstall takes them too once empty, and
// never one that was there before.
void InstallUpdateRun::SaveRecord() {
    if (!calls_.writeUninstallRecord || result_.placedItems.empty()) return;
    journal_->BeforeWrite(UninstallRecordPath(input_));
    std::vector<PlacedItem> items = result_.placedItems;
    const std::vector<fs::path>& made = journal_->MadeFolders();
    for (std::size_t i = 0; i + 1 < made.size(); ++i)
        items.push_back({PlaceKind::InstallationFolder, 0, platform::PathText(made[i]), kMadeParentRole});
    calls_.writeUninstallRecord(input_, items);
}

// Puts the installation back as the journal found it; the registry
// values and shortcuts it noted are removed by the roll-back.
void InstallUpdateRun::Undo() {
    if (!journal_ || !journal_->Open()) return;
    context_.AddProtocol(kRestoring);
    RunJournal::Undone undone = journal_->Undo();
    context_.AddProtocol(undone.failed ? kError : kOk, Append::Yes);
    if (undone.failed) context_.AddProtocolFmt(kJournalKept, {journal_->FolderText()});
    if (!undone.items.empty() && calls_.removePlacedItems) calls_.removePlacedItems(input_, context_, undone.items);
    // The values of the installed copy that this run wrote over come back.
    if (!undone.values.empty()) {
        context_.AddProtocol(kRestoringValues);
        context_.AddProtocol(RestoreValues(undone.values) ? kOk : kError, Append::Yes);
    }
}

}  // namespace orv
