#include "engine/InstallUpdate.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "engine/Journal.h"
#include "packages/PackageSums.h"
#include "packages/VersionKey.h"
#include "platform/Registry.h"
#include "task/PackageKind.h"
#include "util/ProductKeys.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCopying = "Копіювання файлу '%s'";
constexpr const char* kNoRights = "Недостатньо прав для запису у теку '%s'";
constexpr const char* kStructureFile = "orvana.dbs";
constexpr const char* kRefused = "Пакети даних відхилено, бо їх підпис не підтверджено ( %s)";
// Said after a failed or stopped run, once the files it had replaced are back.
constexpr const char* kRestoring = "Відновлення попереднього стану файлів застосунку";
constexpr const char* kRestoringValues = "Відновлення попередніх значень реєстру застосунку";
constexpr const char* kAlreadyInstalled =
    "Застосунок %s вже встановлено у теку '%s'. Для повторного встановлення вкажіть параметр /reinstall";
constexpr const char* kCannotBackUp = "Неможливо зберегти копію файлу '%s'";
constexpr const char* kTableKept = "Збереження копії таблиці '%s' у '%s'";
constexpr const char* kOlderStructure =
    "Опис структури бази даних у пакетах старіший за встановлений, тому його не застосовано";

struct Verdicts {
    const char* noData;
    const char* done;
    const char* stopped;
};
constexpr Verdicts kInstallVerdicts{"Відсутні дані для встановлення застосунку !",
                                    "Встановлення застосунку завершено !", "Встановлення застосунку зупинено !"};
constexpr Verdicts kUpdateVerdicts{"Нові пакети даних для оновлення відсутні !", "Оновлення застосунку завершено !",
                                   "Оновлення застосунку зупинено !"};

// Where a package's file lands: the folder and the name's own folder part.
std::string TargetPath(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / PackageRelativePath(name).value_or(name)).string();
}

std::string FileNamePart(const std::string& name) {
    return fs::path(PackageRelativePath(name).value_or(name)).filename().string();
}

// A build text such as "0000000017" as the patch library takes it; 1 when
// there is none or it is not a number.
int BuildNumber(const std::string& build) {
    int value = 0;
    const auto [end, ec] = std::from_chars(build.data(), build.data() + build.size(), value);
    if (build.empty() || ec != std::errc() || end != build.data() + build.size()) return 1;
    return value;
}

bool IsNewer(const TVersionKey& installed, const TORVPackage& package) {
    const std::string version = package.Version();
    return installed.Version < version || (installed.Version == version && installed.Build < package.Build());
}

// The files below folder with the extension (any case), as paths relative
// to it with "/" between the parts. Links are not followed.
std::vector<std::string> FilesBelow(const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (LowerCase(it->path().extension().string()) != extension) continue;
        names.push_back(it->path().lexically_relative(folder).generic_string());
    }
    return names;
}

// Copies from over to, as a new file: the journal may hold the old one
// under another name, which writing into it would change as well.
bool CopyReplacing(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::remove(to, ec);
    return fs::copy_file(from, to, ec) && !ec;
}

// A delivered description that gives any dataset a lower version than the
// installed one comes from an older release.
bool OlderThanInstalled(TORVPackage& installed, TORVPackage& delivered) {
    const TDatasetVersions old = installed.DatasetVersions();
    for (const TDatasetVersion& d : delivered.DatasetVersions())
        for (const TDatasetVersion& o : old)
            if (SameText(o.Name, d.Name) && d.Version < o.Version) return true;
    return false;
}

// Sorted lower-case names, looked up by bisection, so "Docs.DAT" finds "docs.dat".
class NameList {
public:
    NameList() = default;
    explicit NameList(std::vector<std::string> names) : names_(std::move(names)) {
        for (std::string& n : names_) n = LowerCase(n);
        std::sort(names_.begin(), names_.end());
    }
    bool Contains(const std::string& name) const {
        return std::binary_search(names_.begin(), names_.end(), LowerCase(name));
    }

private:
    std::vector<std::string> names_;
};

class InstallUpdateRun {
public:
    InstallUpdateRun(const TaskInput& input, TaskContext& context, const InstallCalls& calls)
        : input_(input),
          context_(context),
          calls_(calls),
          install_(input.mode == SetupMode::Install),
          verdicts_(install_ ? kInstallVerdicts : kUpdateVerdicts),
          backup_(input.folders.backup) {}

    TaskResult Run() {
        if (!install_) {
            existingTables_ = NameList(FilesBelow(Data(), ".dat"));
            existingBlobs_ = NameList(FilesBelow(Data(), ".blb"));
        }
        context_.AddProtocolFmt(install_ ? "Встановлення застосунку %s" : "Оновлення застосунку %s", {kProductTitle});
        if (calls_.publicKey.empty()) context_.AddProtocol(kUncheckedSetsWarning);
        context_.AddProtocol(kProtocolSeparator);
        baseline_ = context_.ProtocolLineCount();

        // A backup copy of a table made into the database folder itself
        // would replace the table, so such a pair of folders is refused
        // before anything is written.
        if (SameFolder(input_.folders.backup, Data())) {
            context_.AddProtocolFmt("Тека резервних копій '%s' збігається з текою бази даних", {input_.folders.backup});
            result_.outcome = TaskOutcome::Failed;
            return std::move(result_);
        }

        bool done = false;
        bool failed = false;
        try {
            // Inside the handler: a transfer that throws ends the run like
            // one that counts an error.
            Obtain();
            if (set_.ErrorCount() > 0)
                throw std::runtime_error(Format("%s%s", {DataErrorText(input_.mode), set_.ErrorText()}));
            Trust();
            if (install_) RefuseOverExisting();
            // Nothing is written before the journal can undo it.
            journal_.emplace(App());
            if (install_) KeepExistingTables();
            // An installation places every payload in order: the next one is
            // inflated on another core while this one is written.
            set_.ReadAheadInOrder(install_);
            // The marked packages are saved as a set of their own at the
            // end: kept as they arrive, they are not fetched a second time.
            set_.KeepReceivedPayloads(SavesUpdateSet());
            Loop();
            if (restart_) {
                // The newer wizard finishes the update from the start; what
                // this one placed for it must stay.
                journal_->Commit();
            } else if (context_.Running()) {
                done = Finish();
            }
            if (!done && !restart_) {
                // Stopped by the user: the installation goes back to what it
                // was, and the protocol says so before the verdict.
                Undo();
                context_.AddProtocol(kProtocolSeparator);
                context_.AddProtocol(verdicts_.stopped);
            }
        } catch (const std::exception& e) {
            failed = true;
            std::string message = e.what();
            if (message.empty())
                message = std::string(install_ ? "При встановленні" : "При оновленні") +
                          " застосунку виникла непередбачувана помилка.";
            context_.AddProtocol(message);
            Undo();
        }
        CleanUp(done);
        result_.outcome = done ? TaskOutcome::Succeeded : failed ? TaskOutcome::Failed : TaskOutcome::Cancelled;
        return std::move(result_);
    }

private:
    const std::string& App() const { return input_.folders.app; }
    const std::string& Data() const { return input_.folders.data; }

    bool FromFile() const {
        return (input_.mode == SetupMode::Install || input_.mode == SetupMode::UpdateFromFile) &&
               !input_.packageFile.empty();
    }

    void Obtain() {
        if (FromFile()) {
            set_.LoadFromFile(input_.packageFile);
            return;
        }
        context_.ShowTransferProgress(true);
        set_.OnWorkBegin = [this](TORVPackages&, WorkMode, std::int64_t expected) {
            context_.ProgressWorkBegin(expected);
        };
        set_.OnWork = [this](TORVPackages&, WorkMode, std::int64_t done) { context_.ProgressWork(done); };
        set_.OnWorkEnd = [this](TORVPackages&, WorkMode) { context_.ProgressWorkEnd(); };
        set_.OnPackageLoad = [this](const std::string& name) { context_.ProgressPackage(name); };
        set_.UseProxy = input_.proxy.has_value();
        if (input_.proxy) {
            set_.ProxyHost = input_.proxy->host;
            set_.ProxyPort = input_.proxy->port;
            set_.ProxyUser = input_.proxy->user;
            set_.ProxyPassword = input_.proxy->password;
        }
        set_.URL = PackageSetUrl();
        set_.KeepAlive = KeepsConnectionAlive(input_);
        if (calls_.loadFromInternet)
            calls_.loadFromInternet(set_);
        else
            set_.LoadFromInternet();
    }

    // A set is used only when the list of its digests is signed by the
    // built-in key and its directory matches; the set then checks each
    // payload itself as it is read.
    void Trust() {
        if (calls_.publicKey.empty()) return;
        const auto key = ParseMinisignPublicKey(calls_.publicKey);
        const std::string why = key ? TrustSignedSet(set_, *key) : "the built-in public key is not valid";
        if (!why.empty()) throw std::runtime_error(Format(kRefused, {why}));
    }

    // A set from a file shows on the progress bar how far the run has come
    // through it, counted in the bytes of its files; a set from the
    // Internet shows each transfer there instead.
    void BeginPlacementProgress() {
        if (!FromFile()) return;
        for (std::size_t i = 0; i < set_.Count(); ++i) setBytes_ += set_[i].Record.FileSize;
        context_.ShowTransferProgress(true);
        context_.ProgressWorkBegin(setBytes_);
    }

    // The bar moves in steps of at least a 200th of the set, so that a set
    // of thousands of small files does not redraw the window for each one.
    void ReportPlaced(const TORVPackage& package) {
        if (!FromFile()) return;
        doneBytes_ += package.Record.FileSize;
        if (doneBytes_ == shownBytes_ || (doneBytes_ - shownBytes_ < setBytes_ / 200 && doneBytes_ < setBytes_)) return;
        shownBytes_ = doneBytes_;
        context_.ProgressWork(doneBytes_);
    }

    void Loop() {
        BeginPlacementProgress();
        for (std::size_t i = 0; i < set_.Count(); ++i) {
            if (context_.Paused()) context_.WaitWhilePaused();
            if (!context_.Running()) {
                set_.Cancel();
                return;
            }
            TORVPackage& package = set_[i];
            if (install_)
                InstallPackage(package);
            else
                UpdatePackage(package);
            ReportPlaced(package);
            if (restart_) return;
            if (set_.ErrorCount() > 0)
                throw std::runtime_error(Format("%s %s", {DataErrorText(input_.mode), set_.ErrorText()}));
        }
    }

    std::optional<std::string> TargetFolder(PackageKind kind) const {
        if (kind == PackageKind::Wizard || kind == PackageKind::MainExecutable || IsApplicationFile(kind)) return App();
        if (kind == PackageKind::Database || kind == PackageKind::Structure) return Data();
        return std::nullopt;
    }

    void InstallPackage(TORVPackage& package) {
        const PackageKind kind = KindOf(package.Record);
        const auto folder = TargetFolder(kind);
        if (!folder) {
            if (IsContentPacket(kind) && calls_.processContentPacket) {
                KeepProductValues();
                const auto packet = package.Payload();
                // Each item is in the journal before it is written, so that
                // a run cut short half-way through a packet is undone whole.
                if (packet)
                    calls_.processContentPacket(*packet, input_, context_, result_.placedItems,
                                                [this](const PlacedItem& item) { journal_->NoteItem(item); });
            }
            return;
        }
        journal_->BeforeWrite(TargetPath(*folder, package.Name()));
        if (!DirectoryExists(*folder) && !ForceDirectories(*folder))
            throw std::runtime_error(Format(kNoRights, {*folder}));
        if (!context_.CheckFolderWritable(*folder)) {
            // Files an installation can do without are skipped with a warning.
            if (MayBeSkipped(kind)) {
                context_.AddProtocolFmt(kNoRights, {*folder});
                return;
            }
            throw std::runtime_error(Format(kNoRights, {*folder}));
        }
        const std::string path = Place(package, *folder);
        if (kind == PackageKind::Database && FileExists(path))
            AddTableFile(path);
        else if (kind == PackageKind::Structure)
            structurePath_ = path;
        // Noted also when the payload failed: the roll-back then removes
        // whatever part of it may have been written.
        result_.placedItems.push_back(PlacedItem{PlaceKind::File, 0, *folder, package.Name()});
    }

    void UpdatePackage(TORVPackage& package) {
        const std::string name = package.Name();
        switch (KindOf(package.Record)) {
            case PackageKind::Wizard: UpdateWizard(package); break;
            case PackageKind::MainExecutable: {
                const TVersionKey installed = FileVersionKey(TargetPath(App(), name));
                oldBuild_ = installed.Build;
                if (!IsNewer(installed, package)) break;
                Place(package, App());
                if (set_.ErrorCount() == 0) {
                    mainPlaced_ = true;
                    newBuild_ = package.Build();
                }
                break;
            }
            case PackageKind::Database: {
                // Tables in subfolders ("sub\\docs.dat") are looked up by their
                // place below the database folder, like those at its top.
                const std::string relative = PackageRelativePath(name).value_or(name);
                const std::string extension = LowerCase(fs::path(relative).extension().string());
                if (extension == ".dat" && !existingTables_.Contains(relative)) {
                    const std::string path = Place(package, Data());
                    if (FileExists(path)) AddTableFile(path);
                } else if (extension == ".blb" && !existingBlobs_.Contains(relative) &&
                           !existingTables_.Contains(fs::path(relative).replace_extension(".dat").string())) {
                    Place(package, Data());
                }
                break;
            }
            case PackageKind::Library: {
                const std::string path = TargetPath(App(), name);
                if (!mainPlaced_ && FileExists(path)) break;
                // These libraries are shared with other programs; one of the
                // same size is taken to be the same and left alone.
                if (path.find("eay32.dll") != std::string::npos &&
                    static_cast<std::uint32_t>(FileSizeOf(path)) == package.Record.FileSize)
                    break;
                Place(package, App());
                break;
            }
            case PackageKind::PatchLibrary:
                if (!SameText(FileNamePart(name), kPatchLibraryName)) break;
                Place(package, App());
                if (set_.ErrorCount() == 0) patchDelivered_ = true;
                break;
            case PackageKind::Structure: UpdateStructure(package); break;
            default: break;
        }
    }

    // A newer wizard goes beside the running one. Like every file an update
    // places, it gets its protocol line, so that the protocol names what
    // changed and the verdict does not say that nothing was new. The running
    // file itself must wait in the temporary folder, and this wizard makes
    // way, but only for a file whose own version table says it is newer: the
    // record's version is only a claim, and a wizard that restarted as the
    // same version would find itself older again and again. A wizard that a
    // replacement started never makes way a second time. Either refusal is
    // said in the protocol and the update goes on with the wizard it has.
    void UpdateWizard(TORVPackage& package) {
        const fs::path wizard(input_.wizardPath);
        const std::string folder = wizard.parent_path().string();
        const TVersionKey running = VersionKeyOf(input_.wizardVersion);
        if (!IsNewer(running, package)) return;
        const std::string target = TargetPath(folder, package.Name());
        if (input_.startedByReplacement) {
            context_.AddProtocolFmt(
                "Майстер встановлення '%s' не замінено: його щойно запущено після заміни попередньої версії", {target});
            return;
        }
        package.RunningWizard = input_.wizardPath;
        Place(package, folder);
        if (set_.ErrorCount() > 0) return;
        std::optional<PendingReplacement> waiting;
        for (const std::string& line : set_.Replacements()) {
            const auto r = ParseReplacementLine(line);
            if (r && fs::path(r->target).lexically_normal() == wizard.lexically_normal()) waiting = r;
        }
        if (!waiting) return;
        const TVersionKey delivered = FileVersionKey(waiting->temporary);
        if (!(running.Version < delivered.Version ||
              (running.Version == delivered.Version && running.Build < delivered.Build))) {
            context_.AddProtocolFmt(
                "Майстер встановлення '%s' не замінено: версія в його новому файлі не новіша за версію, що працює (%s)",
                {target, input_.wizardVersion});
            // The copy is dropped with its folder, which the wizard made for
            // it alone; the noted replacement then has nothing to do.
            std::error_code ec;
            fs::remove(waiting->temporary, ec);
            fs::remove(fs::path(waiting->temporary).parent_path(), ec);  // only when empty
            return;
        }
        if (!SameText(FolderTextWithSeparator(folder), FolderTextWithSeparator(App()))) {
            Place(package, App());
        }
        for (const std::string& line : set_.Replacements())
            if (const auto r = ParseReplacementLine(line)) result_.replacements.push_back(*r);
        restart_ = true;
        result_.makeWay = true;
    }

    void UpdateStructure(TORVPackage& package) {
        const std::string existing = TargetPath(Data(), package.Name());
        // The installed description, read as a package of its own; one with
        // fewer than three datasets is taken for missing.
        TORVPackage old(nullptr);
        old.Record.Kind = package.Record.Kind;
        old.SetName(package.Name());
        bool missing = true;
        if (FileExists(existing)) {
            old.LoadPayloadFromFile(existing);
            missing = old.DatasetVersions().size() < 3;
        }
        std::vector<std::string> toTest;
        if (missing) {
            for (const TDatasetVersion& d : package.DatasetVersions()) toTest.push_back(d.Name);
        } else if (OlderThanInstalled(old, package)) {
            // A set made before the installed release would take tables
            // back to an older structure and the user's rows with them.
            context_.AddProtocol(kOlderStructure);
            return;
        } else {
            if (const auto changed = ChangedDatasets(&old, &package)) {
                PrepareBackupFolder();
                for (const std::string& dataset : *changed) Redeliver(dataset.substr(0, dataset.find('.')));
            }
            if (const auto restructured = RestructuredDatasets(&old, &package)) toTest = *restructured;
        }
        for (const std::string& dataset : toTest) AddTableFile((fs::path(Data()) / dataset).string());
        // The description comes with every update, so it is placed without a
        // line of its own: an update that brings nothing else new still ends
        // with the text for no new packages.
        journal_->BeforeWrite(existing);
        structurePath_ = package.PlaceInto(Data());
        NotePlaced(Data(), package);
        if (set_.ErrorCount() == 0) Mark(package);
    }

    // The table files of a dataset whose version changed come again, each
    // after a backup of the installed one. Only database files are meant:
    // a program or description whose name happens to begin with the
    // table's name stays where it is.
    void Redeliver(const std::string& baseName) {
        for (TORVPackage* p : set_.FindByName(baseName)) {
            if (KindOf(p->Record) != PackageKind::Database) continue;
            const std::string name = p->Name();
            const std::string target = TargetPath(Data(), name);
            context_.AddProtocolFmt(kCopying, {target});
            if (!backup_.empty() && FileExists(target)) {
                const std::string copy = backup_ + FileNamePart(name) + ".bkp";
                journal_->BeforeWrite(copy);
                CopyReplacing(target, copy);  // a backup that fails is not reported
            }
            journal_->BeforeWrite(target);
            const std::string path = p->PlaceInto(Data());
            NotePlaced(Data(), *p);
            if (set_.ErrorCount() == 0) context_.AddProtocol(kOk, Append::Yes);
            if (LowerCase(name).find(".dat") != std::string::npos) AddTableFile(path);
        }
    }

    void PrepareBackupFolder() {
        if (!backup_.empty() && !DirectoryExists(backup_) && !ForceDirectories(backup_)) backup_.clear();
        if (!backup_.empty() && !context_.CheckFolderWritable(backup_))
            backup_.clear();
        else if (!backup_.empty())
            backup_ = FolderTextWithSeparator(backup_);
        result_.backupFolder = backup_;
    }

    // The protocol line, the file, and "...OK" when its payload came whole.
    std::string Place(TORVPackage& package, const std::string& folder) {
        const std::string target = TargetPath(folder, package.Name());
        context_.AddProtocolFmt(kCopying, {target});
        journal_->BeforeWrite(target);
        const std::string path = package.PlaceInto(folder);
        if (!install_) NotePlaced(folder, package);
        if (set_.ErrorCount() == 0) {
            context_.AddProtocol(kOk, Append::Yes);
            if (!install_) Mark(package);
        }
        return path;
    }

    // An update's files join the installation's record, so that an
    // uninstall removes what any update added.
    void NotePlaced(const std::string& folder, const TORVPackage& package) {
        // A wizard placed beside one that runs from elsewhere (a download
        // folder) is not part of the installation.
        if (folder != App() && folder != Data()) return;
        const PlacedItem item{PlaceKind::File, 0, folder, package.Name()};
        if (std::find(result_.placedItems.begin(), result_.placedItems.end(), item) == result_.placedItems.end())
            result_.placedItems.push_back(item);
    }

    void Mark(TORVPackage& package) {
        if (input_.saveUpdatePackage) package.Record.Marked = 1;
    }

    // The file the checker opens for a listed table, which may be listed by
    // its name alone ("Data/clients" for a restructured table): the name up
    // to its extension, with ".dat", in the database folder.
    fs::path CheckedTableFile(const std::string& table) const {
        std::string name = fs::path(table).filename().string();
        if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
        return FileInFolderIgnoringCase(Data(), name + ".dat");
    }

    void AddTableFile(const std::string& path) {
        const bool listed = std::any_of(tableFiles_.begin(), tableFiles_.end(),
                                        [&](const std::string& t) { return SameText(t, path); });
        if (!listed) tableFiles_.push_back(path);
    }

    // The tables are tested, the record is written and the journal closed;
    // only then does a delivered patch library run, since nothing could undo
    // what it does. False when the user stopped the run before that point.
    bool Finish() {
        if (!tableFiles_.empty() && !structurePath_.empty() && calls_.testDatabaseTables) {
            // The checker changes the tables in place and copies each one
            // into the backup folder first; both are undone with the run.
            for (const std::string& table : tableFiles_) {
                const fs::path file = CheckedTableFile(table);
                journal_->BeforeChangeInPlace(file.string());
                if (!input_.folders.backup.empty())
                    journal_->BeforeChangeInPlace((fs::path(input_.folders.backup) / file.filename()).string());
            }
            const Result<void> tested =
                calls_.testDatabaseTables(tableFiles_, (fs::path(Data()) / kStructureFile).string(), input_, context_);
            if (!tested) throw std::runtime_error(tested.error().message);
        }
        if (!context_.Running()) return false;
        SaveRecord();
        journal_->Commit();
        const std::string patch = (fs::path(App()) / kPatchLibraryName).string();
        if (FileExists(patch)) {
            // A patch library runs only in the update that delivered it; any
            // other one found here is a leftover and goes without a word.
            if (patchDelivered_) {
                if (calls_.runPatchLibrary) {
                    context_.AddProtocolFmt("Очікування виконання '%s'", {patch});
                    const Result<void> patched =
                        calls_.runPatchLibrary(App(), Data(), BuildNumber(oldBuild_), BuildNumber(newBuild_));
                    context_.AddProtocol(patched ? kOk : kError, Append::Yes);
                }
                context_.AddProtocolFmt("Вилучення файлу '%s'", {patch});
            }
            std::error_code ec;
            const bool removed = fs::remove(patch, ec);
            if (patchDelivered_) context_.AddProtocol(removed ? kOk : kError, Append::Yes);
        }
        context_.AddProtocol(kProtocolSeparator);
        // The closing separator merges with the opening one when nothing
        // was written in between.
        context_.AddProtocol(context_.ProtocolLineCount() == baseline_ ? verdicts_.noData : verdicts_.done);
        return true;
    }

    // An installation writes its uninstall record, an update adds what it
    // placed to it, before the journal closes: a record that cannot be
    // written fails the run, which is then undone, so that nothing stays on
    // the computer that no uninstall could find.
    void SaveRecord() {
        if (!calls_.writeUninstallRecord || result_.placedItems.empty()) return;
        journal_->BeforeWrite(UninstallRecordPath(input_));
        calls_.writeUninstallRecord(input_, result_.placedItems);
    }

    // Puts the installation back as the journal found it; the registry
    // values and shortcuts it noted are removed by the roll-back.
    void Undo() {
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

    // The values an installation may write over are the product's (an
    // installed copy's, or left by one): they are kept before the first
    // content packet.
    void KeepProductValues() {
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

    // Whether the application is installed in the folder already: its
    // record or its main program is there.
    bool InstalledHere() {
        if (FileExists(UninstallRecordPath(input_))) return true;
        for (std::size_t i = 0; i < set_.Count(); ++i)
            if (KindOf(set_[i].Record) == PackageKind::MainExecutable && FileExists(TargetPath(App(), set_[i].Name())))
                return true;
        return false;
    }

    // Nobody is there to be asked whether an installed copy may be
    // replaced, so an unattended installation replaces one only when told.
    void RefuseOverExisting() {
        if (input_.unattended && !input_.reinstall && InstalledHere())
            throw std::runtime_error(Format(kAlreadyInstalled, {kProductTitle, App()}));
    }

    // An installation over existing tables delivers empty ones: the user's
    // tables are copied to the backup folder first, and a run that cannot
    // copy them does not begin.
    void KeepExistingTables() {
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

    bool SavesUpdateSet() const { return input_.saveUpdatePackage && input_.mode == SetupMode::UpdateFromInternet; }

    void CleanUp(bool done) {
        context_.ShowTransferProgress(false);
        if (!done || restart_) return;
        if (SavesUpdateSet()) {
            std::string folder = backup_;
            if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);
            if (!DirectoryExists(folder) || !context_.CheckFolderWritable(folder)) folder.clear();
            // The update itself is done; a set that cannot be saved is said
            // in the protocol and changes nothing else.
            try {
                set_.SaveMarked(folder);
            } catch (const std::exception& e) {
                context_.AddProtocol(e.what());
            }
        }
        for (const std::string& line : set_.Replacements())
            if (const auto r = ParseReplacementLine(line)) result_.replacements.push_back(*r);
    }

    const TaskInput& input_;
    TaskContext& context_;
    const InstallCalls& calls_;
    const bool install_;
    const Verdicts verdicts_;
    std::string backup_;

    TORVPackages set_;
    std::optional<RunJournal> journal_;
    TaskResult result_;
    std::vector<std::string> tableFiles_;
    NameList existingTables_;
    NameList existingBlobs_;
    std::string structurePath_;
    std::string oldBuild_;
    std::string newBuild_;
    bool mainPlaced_ = false;
    bool patchDelivered_ = false;
    bool restart_ = false;
    bool valuesKept_ = false;
    int baseline_ = 0;
    std::int64_t setBytes_ = 0;
    std::int64_t doneBytes_ = 0;
    std::int64_t shownBytes_ = 0;
};

}  // namespace

TaskResult InstallUpdate(const TaskInput& input, TaskContext& context, const InstallCalls& calls) {
    return InstallUpdateRun(input, context, calls).Run();
}

}  // namespace orv
