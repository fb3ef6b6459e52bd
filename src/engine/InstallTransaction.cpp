#include "engine/InstallTransaction.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>

#include "engine/Journal.h"
#include "packages/Package.h"
#include "platform/FileSystem.h"
#include "platform/Instance.h"
#include "platform/Paths.h"
#include "util/FileCtrlUtils.h"
#include "util/ProductKeys.h"
#include "util/StringUtils.h"
#include "util/WizardNames.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

constexpr const char* kRecovering = "Відновлення стану застосунку після перерваного завдання";
constexpr const char* kRecoveryLeft =
    "Журнал завдання у теці '%s' не відновлюється: майстер, який його веде, ще працює";
constexpr const char* kBusy =
    "Застосунком %s у теці '%s' зараз займається інший майстер; завдання не розпочато. Дочекайтеся його "
    "завершення";
constexpr const char* kOtherCopyRefusal =
    "Застосунок %s вже встановлено у теку '%s'; другу копію у теку '%s' не встановлено. Оновіть або вилучіть "
    "встановлену копію";
constexpr const char* kOtherCopyQuestion =
    "Застосунок %s вже встановлено у теку\n%s\nВстановити ще одну копію у теку\n%s ?";
constexpr const char* kForeignRefusal =
    "Тека '%s' містить файли, які не належать застосунку %s (зокрема '%s'); встановлення у неї не розпочато";
constexpr const char* kForeignQuestion =
    "Тека\n%s\nмістить файли, які не належать застосунку %s (зокрема '%s').\n"
    "Встановлення може замінити їх, а вилучення застосунку - видалити.\nВстановити застосунок у цю теку ?";
// The settings file the wizard keeps beside the application.
// The note of a lock: how many folders, the application folder and its
// parents, were made for it.
constexpr const char* kMadeNote = "made ";

// A path as the comparisons of this file take it: normalised, without case.
std::string PathKey(const fs::path& path) {
    return LowerCase(platform::PathText(path.lexically_normal()));
}

// Whether folder is parent or lies below it.
bool InsideFolder(const fs::path& folder, const fs::path& parent) {
    const fs::path relative = fs::path(PathKey(folder)).lexically_relative(PathKey(parent));
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

// The lock of one installation and the folders made for it: the lock's own
// folder and the parents it lacked.
class InstallationLock {
public:
    InstallationLock(std::unique_ptr<platform::LockedFile> lock, fs::path folder, int made)
        : lock_(std::move(lock)), folder_(std::move(folder)), made_(made) {}
    ~InstallationLock() {
        lock_.reset();
        // The innermost first: a parent goes only once the folder in it has.
        fs::path folder = folder_;
        for (int i = 0; i < made_ && folder.has_relative_path(); ++i, folder = folder.parent_path()) {
            std::error_code ec;
            if (!fs::is_directory(fs::symlink_status(folder, ec)) || !fs::is_empty(folder, ec) ||
                !fs::remove(folder, ec))
                break;
        }
    }
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

private:
    std::unique_ptr<platform::LockedFile> lock_;
    fs::path folder_;
    int made_ = 0;
};

std::string PackageSetBesideWizard(const std::string& wizardPath) {
    // For "/opt/w/setup" this gives "/opt/w/orvana.inst"; a bare "setup" gives a relative name.
    return platform::PathText(platform::Utf8Path(wizardPath).parent_path() / kInstallSetName);
}

InstallTransaction::InstallTransaction(Installer& installer, Uninstaller& uninstaller)
    : installer_(installer), uninstaller_(uninstaller) {}
InstallTransaction::~InstallTransaction() = default;
InstallTransaction::InstallTransaction(InstallTransaction&&) noexcept = default;

InstallTransaction::Lock InstallTransaction::LockInstallation(const TaskInput& input) {
    if (lock_ || input.folders.app.empty()) return Lock::Held;
    const fs::path folder = input.allUsers ? platform::MachineStateDir() : FolderPath(input.folders.app);
    int made = 0;
    std::error_code ec;
    for (fs::path missing = folder; missing.has_relative_path() && !fs::exists(fs::symlink_status(missing, ec));
         missing = missing.parent_path())
        ++made;
    // Only an installation makes its folder; any other task has nothing to
    // guard where no folder is.
    if (made > 0 && ((!input.allUsers && input.mode != SetupMode::Install) ||
                     !ForceDirectories(platform::PathText(folder))))
        return Lock::Held;
    platform::LockedFile::Outcome outcome;
    std::unique_ptr<platform::LockedFile> lock =
        platform::LockedFile::Take(folder / (input.allUsers ? kMachineLockName : kInstallationLockName), outcome);
    if (outcome == platform::LockedFile::Outcome::HeldElsewhere) return Lock::Busy;
    if (lock) {
        // A wizard that died holding the lock may have made the folders;
        // they go when this one lets go, if nothing is left in them.
        const std::string& note = lock->Note();
        int before = 0;
        if (note.starts_with(kMadeNote))
            std::from_chars(note.data() + std::string_view(kMadeNote).size(), note.data() + note.size(), before);
        if (before > made && before < std::distance(folder.begin(), folder.end())) made = before;
        if (made > 0) (void)lock->WriteNote(kMadeNote + std::to_string(made));
    }
    lock_ = std::make_unique<InstallationLock>(std::move(lock), folder, made);
    return Lock::Held;
}

std::string InstallTransaction::BusyLine(const TaskInput& input) {
    return Format(kBusy, {kProductTitle, input.folders.app});
}

InstallTransaction::Recovery InstallTransaction::RecoverInterruptedRun(const TaskInput& input, TaskContext& context) {
    if (LockInstallation(input) == Lock::Busy) {
        context.AddProtocolFmt(kRecoveryLeft, {input.folders.app});
        return Recovery::Skipped;
    }
    const JournalRecovery recovery = RecoverJournal(input.folders.app);
    // A journal that cannot be trusted is left as it is, and no task runs
    // over what it may still have to put back.
    for (const std::string& refusal : recovery.refusals) context.AddProtocol(refusal);
    if (!recovery.found) return recovery.refusals.empty() ? Recovery::NoneFound : Recovery::Failed;
    context.AddProtocol(kRecovering);
    context.AddProtocol(recovery.failed ? kError : kOk, Append::Yes);
    if (!recovery.items.empty()) uninstaller_.RollBack(input, context, recovery.items);
    return RestoreValues(recovery.values) && !recovery.failed && recovery.refusals.empty() ? Recovery::Done
                                                                                           : Recovery::Failed;
}

std::vector<InstallConcern> InstallTransaction::InstallConcerns(const TaskInput& input, TaskContext& context) {
    std::vector<InstallConcern> concerns;
    const std::string recordName = platform::PathText(platform::Utf8Path(UninstallRecordPath(input)).filename());

    // The installation the registry names, if its record is still there.
    if (const auto keys = ReadProductFolderKeys(kProductOrvana)) {
        for (const std::string& line : *keys) {
            const auto eq = line.find('=');
            if (eq == std::string::npos || !SameText(line.substr(0, eq), "ORVRoot")) continue;
            const std::string installed = platform::PathText(FolderPath(line.substr(eq + 1)));
            if (!installed.empty() && !SameFolder(installed, input.folders.app) &&
                FileExists(platform::PathText(platform::Utf8Path(installed) / recordName)))
                concerns.push_back({Format(kOtherCopyRefusal, {kProductTitle, installed, input.folders.app}),
                                    Format(kOtherCopyQuestion, {kProductTitle, installed, input.folders.app})});
            break;
        }
    }

    // What an earlier installation in the folder placed: its files, and the
    // whole of its other folders (the database, whose tables the
    // application adds to, and the backups, which the record never lists).
    const fs::path app = FolderPath(input.folders.app);
    std::set<std::string> own;
    std::vector<std::string> ownFolders;
    const std::string record = UninstallRecordPath(input);
    if (FileExists(record)) {
        if (const auto items = uninstaller_.RecordedItems(record, context)) {
            for (const PlacedItem& item : *items) {
                // A file's name is its package's, whose folders may be
                // parted by "\\".
                if (item.PlaceType == PlaceKind::File)
                    own.insert(PathKey(FolderPath(item.NameRoot) /
                                       platform::Utf8Path(PackageRelativePath(item.NameValue).value_or(item.NameValue))));
                else if (item.PlaceType == PlaceKind::InstallationFolder && !SameFolder(item.NameRoot, input.folders.app))
                    ownFolders.push_back(PathKey(FolderPath(item.NameRoot)));
            }
        }
    }
    // The wizard's own files: its journal and lock, the record, the
    // settings; and the wizard with its set, when it runs from the folder.
    for (const char* name : {kJournalFolder, kInstallationLockName, kSettingsFileName})
        own.insert(PathKey(app / name));
    own.insert(PathKey(platform::Utf8Path(record)));
    own.insert(PathKey(platform::Utf8Path(input.wizardPath)));
    own.insert(PathKey(platform::Utf8Path(PackageSetBesideWizard(input.wizardPath))));

    for (const std::string* folderText : {&input.folders.app, &input.folders.data}) {
        const fs::path folder = FolderPath(*folderText);
        // The database folder below the application folder is walked with it.
        if (folderText->empty() || (folderText != &input.folders.app && InsideFolder(folder, app))) continue;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string key = PathKey(it->path());
            const bool ownFolder = std::find(ownFolders.begin(), ownFolders.end(), key) != ownFolders.end();
            if (own.count(key) || ownFolder) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
            const std::string example = platform::PathText(it->path().lexically_relative(folder));
            concerns.push_back({Format(kForeignRefusal, {platform::PathText(folder), kProductTitle, example}),
                                Format(kForeignQuestion, {platform::PathText(folder), kProductTitle, example})});
            return concerns;
        }
    }
    return concerns;
}

TaskResult InstallTransaction::InstallUpdate(TaskInput input, TaskContext& context) {
    if (input.mode == SetupMode::Install && input.packageFile.empty()) {
        input.packageFile = PackageSetBesideWizard(input.wizardPath);
        if (!FileExists(input.packageFile)) input.packageFile.clear();
    }
    return installer_.InstallUpdate(input, context);
}

std::string InstallTransaction::UninstallRecord(const TaskInput& input) {
    const std::string record = UninstallRecordPath(input);
    // The record beside the wizard has the same name.
    const std::string beside = platform::PathText(platform::Utf8Path(input.wizardPath).parent_path() /
                                                  platform::Utf8Path(record).filename());
    if (FileExists(beside) || input.folders.app.empty() || !FileExists(record)) return beside;
    return record;
}

TaskResult InstallTransaction::Uninstall(const TaskInput& input, TaskContext& context, const std::string& record) {
    return uninstaller_.UninstallFromRecord(input, context, record);
}

}  // namespace orv
