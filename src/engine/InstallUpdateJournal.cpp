// What an installation or update keeps in its journal before it writes,
// and how a run that failed or was stopped is undone by it.
#include <filesystem>
#include <stdexcept>

#include "engine/InstallUpdateRun.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "util/FileCtrlUtils.h"
#include "util/ProductKeys.h"
#include "util/StringUtils.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// Said after a failed or stopped run, once the files it had replaced are back.
constexpr const char* kRestoring = "Відновлення попереднього стану файлів застосунку";
constexpr const char* kRestoringValues = "Відновлення попередніх значень реєстру застосунку";
constexpr const char* kCannotBackUp = "Неможливо зберегти копію файлу '%s'";
constexpr const char* kTableKept = "Збереження копії таблиці '%s' у '%s'";

}  // namespace

// Copies from over to, as a new file: the journal may hold the old one
// under another name, which writing into it would change as well.
bool CopyReplacing(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::remove(platform::Utf8Path(to), ec);
    return fs::copy_file(platform::Utf8Path(from), platform::Utf8Path(to), ec) && !ec;
}

void InstallUpdateRun::PrepareBackupFolder() {
    if (!backup_.empty() && !DirectoryExists(backup_) && !ForceDirectories(backup_)) backup_.clear();
    if (!backup_.empty() && !FolderWritable(backup_))
        backup_.clear();
    else if (!backup_.empty())
        backup_ = FolderTextWithSeparator(backup_);
    result_.backupFolder = backup_;
}

// An installation over existing tables delivers empty ones: the user's
// tables are copied to the backup folder first, and a run that cannot
// copy them does not begin.
void InstallUpdateRun::KeepExistingTables() {
    bool prepared = false;
    for (std::size_t i = 0; i < set_.Count(); ++i) {
        const TORVPackage& package = set_[i];
        if (KindOf(package.Record) != PackageKind::Database) continue;
        const std::string table = TargetPath(Data(), package.Name());
        if (!FileExists(table)) continue;
        // Noted before the backup folder is made, so that undoing the run
        // removes the folder too.
        const std::string copy = FolderTextWithSeparator(backup_) + FileNamePart(package.Name()) + ".bkp";
        if (!backup_.empty()) journal_->BeforeWrite(copy);
        if (!prepared) {
            PrepareBackupFolder();
            prepared = true;
        }
        if (backup_.empty()) throw std::runtime_error(Format(kCannotBackUp, {table}));
        if (!CopyReplacing(table, copy)) throw std::runtime_error(Format(kCannotBackUp, {table}));
        context_.AddProtocolFmt(kTableKept, {table, copy});
        context_.AddProtocol(kOk, Append::Yes);
    }
}

// The values an installation may write over are the product's (an
// installed copy's, or left by one): they are kept before the first
// content packet.
void InstallUpdateRun::KeepProductValues() {
    if (valuesKept_) return;
    valuesKept_ = true;
    const std::string key = ProductRegistryKey(kProductOrvana);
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

// An installation writes its uninstall record, an update adds what it
// placed to it, before the journal closes: a record that cannot be
// written fails the run, which is then undone, so that nothing stays on
// the computer that no uninstall could find.
void InstallUpdateRun::SaveRecord() {
    if (!calls_.writeUninstallRecord || result_.placedItems.empty()) return;
    journal_->BeforeWrite(UninstallRecordPath(input_));
    calls_.writeUninstallRecord(input_, result_.placedItems);
}

// Puts the installation back as the journal found it; the registry
// values and shortcuts it noted are removed by the roll-back.
void InstallUpdateRun::Undo() {
    if (!journal_ || !journal_->Open()) return;
    context_.AddProtocol(kRestoring);
    RunJournal::Undone undone = journal_->Undo();
    context_.AddProtocol(undone.failed ? kError : kOk, Append::Yes);
    if (!undone.items.empty() && calls_.removePlacedItems) calls_.removePlacedItems(input_, context_, undone.items);
    // The values of the installed copy that this run wrote over come back.
    if (!undone.values.empty()) {
        context_.AddProtocol(kRestoringValues);
        context_.AddProtocol(RestoreValues(undone.values) ? kOk : kError, Append::Yes);
    }
}

}  // namespace orv
