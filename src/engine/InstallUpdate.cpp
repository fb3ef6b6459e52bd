#include "engine/InstallUpdate.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "packages/PackageSums.h"
#include "packages/VersionKey.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCopying = "Копіювання файлу '%s'";
constexpr const char* kNoRights = "Недостатньо прав для запису у теку '%s'";
constexpr const char* kPatchLibrary = "orvpatch.dll";
constexpr const char* kStructureFile = "orvana.dbs";
constexpr const char* kRefused = "Пакети даних відхилено, бо їх підпис не підтверджено ( %s)";
// Said after a failed update, once the files it had replaced are back.
constexpr const char* kRestoring = "Відновлення попереднього стану файлів застосунку";

struct Verdicts {
    const char* noData;
    const char* done;
    const char* stopped;
};
constexpr Verdicts kInstallVerdicts{"Відсутні дані для встановлення застосунку !", "Встановлення застосунку завершено !",
                                    "Встановлення застосунку зупинено !"};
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

// Keeps the files an update replaces, so that a failed update can put the
// installation back as it was instead of leaving old and new files mixed.
// The old file is kept as a hard link (or, across file systems, a copy) in
// a private folder beside the target folder, or in the temporary folder
// when that cannot be written.
class UpdateJournal {
public:
    UpdateJournal() = default;
    UpdateJournal(const UpdateJournal&) = delete;
    UpdateJournal& operator=(const UpdateJournal&) = delete;
    ~UpdateJournal() { Discard(); }

    // Called before the file at path, below folder, is written.
    void Keep(const std::string& folder, const std::string& path) {
        const fs::path target(path);
        if (!seen_.insert(target).second) return;
        Entry entry{target, {}, {}};
        std::error_code ec;
        for (fs::path dir = target.parent_path(); !dir.empty() && !fs::exists(dir, ec); dir = dir.parent_path())
            entry.createdFolders.push_back(dir);
        if (fs::is_regular_file(target, ec)) {
            entry.kept = KeepFolderFor(folder) / std::to_string(entries_.size());
            fs::create_hard_link(target, entry.kept, ec);
            if (ec && !fs::copy_file(target, entry.kept, ec))
                throw std::runtime_error(Format("Неможливо зберегти копію файлу '%s'", {path}));
        }
        entries_.push_back(std::move(entry));
    }

    bool Empty() const { return entries_.empty(); }

    // Puts every replaced file back and removes every added one, the last
    // written first. False when any of them could not be restored.
    bool Restore() {
        bool ok = true;
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            std::error_code ec;
            if (it->kept.empty()) {
                fs::remove(it->target, ec);
            } else {
                fs::rename(it->kept, it->target, ec);
                if (ec) fs::copy_file(it->kept, it->target, fs::copy_options::overwrite_existing, ec);
            }
            if (ec) ok = false;
            for (const fs::path& dir : it->createdFolders) fs::remove(dir, ec);  // only when empty
        }
        entries_.clear();
        Discard();
        return ok;
    }

    // The run's files stay: the kept copies go.
    void Discard() {
        for (const auto& [folder, keep] : keepFolders_) {
            std::error_code ec;
            fs::remove_all(keep, ec);
        }
        keepFolders_.clear();
        entries_.clear();
    }

private:
    struct Entry {
        fs::path target;
        fs::path kept;  // empty: the file was added by this run
        std::vector<fs::path> createdFolders;  // deepest first
    };

    fs::path KeepFolderFor(const std::string& folder) {
        const auto found = keepFolders_.find(folder);
        if (found != keepFolders_.end()) return found->second;
        static std::mt19937_64 random{std::random_device{}()};
        const std::string name = ".orvsetup-undo-" + std::to_string(random());
        std::error_code ec;
        fs::path target = fs::absolute(fs::path(folder), ec).lexically_normal();
        if (!target.has_filename()) target = target.parent_path();
        fs::path keep = target.parent_path() / name;
        if (!fs::create_directory(keep, ec) || ec) {
            keep = fs::path(TempFolder()) / name;
            if (!fs::create_directories(keep, ec) || ec)
                throw std::runtime_error(Format("Неможливо зберегти копію файлу '%s'", {folder}));
        }
        keepFolders_.emplace(folder, keep);
        return keep;
    }

    std::vector<Entry> entries_;
    std::set<fs::path> seen_;
    std::map<std::string, fs::path> keepFolders_;
};

class InstallUpdateRun {
public:
    InstallUpdateRun(const TaskInput& input, TaskContext& context, const InstallCalls& calls)
        : input_(input), context_(context), calls_(calls), install_(input.mode == SetupMode::Install),
          verdicts_(install_ ? kInstallVerdicts : kUpdateVerdicts), backup_(input.folders.backup) {}

    TaskResult Run() {
        if (!install_) {
            existingTables_ = NameList(ListFiles(Data(), "*.dat", WithFolder::No));
            existingBlobs_ = NameList(ListFiles(Data(), "*.blb", WithFolder::No));
        }
        context_.AddProtocolFmt(install_ ? "Встановлення застосунку %s" : "Оновлення застосунку %s", {kProductTitle});
        if (calls_.publicKey.empty()) context_.AddProtocol(kUncheckedSetsWarning);
        context_.AddProtocol(kProtocolSeparator);
        baseline_ = context_.ProtocolLineCount();

        bool done = false;
        bool failed = false;
        try {
            // Inside the handler: a transfer that throws ends the run like
            // one that counts an error.
            Obtain();
            if (set_.ErrorCount() > 0) throw std::runtime_error(Format("%s%s", {DataErrorText(input_.mode), set_.ErrorText()}));
            Trust();
            // An installation places every payload in order: the next one is
            // inflated on another core while this one is written.
            set_.ReadAheadInOrder(install_);
            // The marked packages are saved as a set of their own at the
            // end: kept as they arrive, they are not fetched a second time.
            set_.KeepReceivedPayloads(SavesUpdateSet());
            Loop();
            if (!restart_) {
                // From here on the database may be changed to fit the new
                // files, so putting the old files back would make things worse.
                journal_.Discard();
                AfterLoop();
                done = context_.Running();
            }
        } catch (const std::exception& e) {
            failed = true;
            std::string message = e.what();
            if (message.empty())
                message = std::string(install_ ? "При встановленні" : "При оновленні") +
                          " застосунку виникла непередбачувана помилка.";
            context_.AddProtocol(message);
            if (!journal_.Empty()) {
                context_.AddProtocol(kRestoring);
                context_.AddProtocol(journal_.Restore() ? kOk : kError, Append::Yes);
            }
        }
        CleanUp(done);
        result_.outcome = done ? TaskOutcome::Succeeded : failed ? TaskOutcome::Failed : TaskOutcome::Cancelled;
        return std::move(result_);
    }

private:
    const std::string& App() const { return input_.folders.app; }
    const std::string& Data() const { return input_.folders.data; }

    void Obtain() {
        const bool fromFile = (input_.mode == SetupMode::Install || input_.mode == SetupMode::UpdateFromFile) &&
                              !input_.packageFile.empty();
        if (fromFile) {
            set_.LoadFromFile(input_.packageFile);
            return;
        }
        context_.ShowTransferProgress(true);
        set_.OnWorkBegin = [this](TORVPackages&, WorkMode, std::int64_t expected) { context_.ProgressWorkBegin(expected); };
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
        // An installation from the Internet always keeps the connection.
        set_.KeepAlive = input_.keepAlive || install_;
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

    void Loop() {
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
            if (restart_) return;
            if (set_.ErrorCount() > 0)
                throw std::runtime_error(Format("%s %s", {DataErrorText(input_.mode), set_.ErrorText()}));
        }
    }

    std::optional<std::string> TargetFolder(std::int32_t kind) const {
        if (kind == kKindWizard || kind == kKindMainExecutable || (kind >= 30 && kind <= kKindPatchLibrary)) return App();
        if (kind == kKindDatabase || kind == kKindStructure) return Data();
        return std::nullopt;
    }

    void InstallPackage(TORVPackage& package) {
        const std::int32_t kind = package.Record.Kind;
        const auto folder = TargetFolder(kind);
        if (!folder) {
            if (kind >= kKindContentFirst && kind <= kKindContentLast && calls_.processContentPacket) {
                const auto packet = package.Payload();
                if (packet) calls_.processContentPacket(*packet, input_, context_, result_.placedItems);
            }
            return;
        }
        if (!DirectoryExists(*folder) && !ForceDirectories(*folder))
            throw std::runtime_error(Format(kNoRights, {*folder}));
        if (!context_.CheckFolderWritable(*folder)) {
            // Files an installation can do without are skipped with a warning.
            if (kind == 30 || kind == 50 || kind == kKindLibrary) {
                context_.AddProtocolFmt(kNoRights, {*folder});
                return;
            }
            throw std::runtime_error(Format(kNoRights, {*folder}));
        }
        const std::string path = Place(package, *folder);
        if (kind == kKindDatabase && FileExists(path))
            AddTableFile(path);
        else if (kind == kKindStructure)
            structurePath_ = path;
        // Noted also when the payload failed: the roll-back then removes
        // whatever part of it may have been written.
        result_.placedItems.push_back(TSetupProtocol{4, 0, *folder, package.Name()});
    }

    void UpdatePackage(TORVPackage& package) {
        const std::string name = package.Name();
        switch (package.Record.Kind) {
        case kKindWizard: UpdateWizard(package); break;
        case kKindMainExecutable: {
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
        case kKindDatabase: {
            const std::string extension = LowerCase(fs::path(name).extension().string());
            if (extension == ".dat" && !existingTables_.Contains(name)) {
                const std::string path = Place(package, Data());
                if (FileExists(path)) AddTableFile(path);
            } else if (extension == ".blb" && !existingBlobs_.Contains(name) &&
                       !existingTables_.Contains(fs::path(name).replace_extension(".dat").string())) {
                Place(package, Data());
            }
            break;
        }
        case kKindLibrary: {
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
        case kKindPatchLibrary:
            if (!SameText(FileNamePart(name), kPatchLibrary)) break;
            Place(package, App());
            if (set_.ErrorCount() == 0) patchDelivered_ = true;
            break;
        case kKindStructure: UpdateStructure(package); break;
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
            context_.AddProtocolFmt("Майстер встановлення '%s' не замінено: його щойно запущено після заміни попередньої версії",
                                    {target});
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
        if (!(running.Version < delivered.Version || (running.Version == delivered.Version && running.Build < delivered.Build))) {
            context_.AddProtocolFmt("Майстер встановлення '%s' не замінено: версія в його новому файлі не новіша за версію, що працює (%s)",
                                    {target, input_.wizardVersion});
            // The copy is dropped with its folder, which the wizard made for
            // it alone; the noted replacement then has nothing to do.
            std::error_code ec;
            fs::remove(waiting->temporary, ec);
            fs::remove(fs::path(waiting->temporary).parent_path(), ec);  // only when empty
            return;
        }
        if (!SameText(IncludeTrailingDelimiter(folder), IncludeTrailingDelimiter(App()))) {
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
        journal_.Keep(Data(), existing);
        structurePath_ = package.PlaceInto(Data());
        if (set_.ErrorCount() == 0) Mark(package);
    }

    // The table files of a dataset whose version changed come again, each
    // after a backup of the installed one. Only database files are meant:
    // a program or description whose name happens to begin with the
    // table's name stays where it is.
    void Redeliver(const std::string& baseName) {
        for (TORVPackage* p : set_.FindByName(baseName)) {
            if (p->Record.Kind != kKindDatabase) continue;
            const std::string name = p->Name();
            const std::string target = TargetPath(Data(), name);
            context_.AddProtocolFmt(kCopying, {target});
            if (!backup_.empty() && FileExists(target)) {
                std::error_code ec;  // a backup that fails is not reported
                fs::copy_file(target, backup_ + FileNamePart(name) + ".bkp", fs::copy_options::overwrite_existing, ec);
            }
            journal_.Keep(Data(), target);
            const std::string path = p->PlaceInto(Data());
            if (set_.ErrorCount() == 0) context_.AddProtocol(kOk, Append::Yes);
            if (LowerCase(name).find(".dat") != std::string::npos) AddTableFile(path);
        }
    }

    void PrepareBackupFolder() {
        if (!backup_.empty() && !DirectoryExists(backup_) && !ForceDirectories(backup_)) backup_.clear();
        if (!backup_.empty() && !context_.CheckFolderWritable(backup_))
            backup_.clear();
        else if (!backup_.empty())
            backup_ = IncludeTrailingDelimiter(backup_);
        result_.backupFolder = backup_;
    }

    // The protocol line, the file, and "...OK" when its payload came whole.
    std::string Place(TORVPackage& package, const std::string& folder) {
        const std::string target = TargetPath(folder, package.Name());
        context_.AddProtocolFmt(kCopying, {target});
        if (!install_) journal_.Keep(folder, target);
        const std::string path = package.PlaceInto(folder);
        if (set_.ErrorCount() == 0) {
            context_.AddProtocol(kOk, Append::Yes);
            if (!install_) Mark(package);
        }
        return path;
    }

    void Mark(TORVPackage& package) {
        if (input_.saveUpdatePackage) package.Record.Marked = 1;
    }

    void AddTableFile(const std::string& path) {
        const bool listed = std::any_of(tableFiles_.begin(), tableFiles_.end(),
                                        [&](const std::string& t) { return SameText(t, path); });
        if (!listed) tableFiles_.push_back(path);
    }

    void AfterLoop() {
        if (!tableFiles_.empty() && !structurePath_.empty() && calls_.testDatabaseTables)
            calls_.testDatabaseTables(tableFiles_, (fs::path(Data()) / kStructureFile).string(), input_, context_);
        const std::string patch = (fs::path(App()) / kPatchLibrary).string();
        if (FileExists(patch)) {
            // A patch library runs only in the update that delivered it; any
            // other one found here is a leftover and goes without a word.
            if (patchDelivered_) {
                if (calls_.runPatchLibrary) {
                    context_.AddProtocolFmt("Очікування виконання '%s'", {patch});
                    const int code = calls_.runPatchLibrary(App(), Data(), BuildNumber(oldBuild_), BuildNumber(newBuild_));
                    context_.AddProtocol(code == 0 ? kOk : kError, Append::Yes);
                }
                context_.AddProtocolFmt("Вилучення файлу '%s'", {patch});
            }
            std::error_code ec;
            const bool removed = fs::remove(patch, ec);
            if (patchDelivered_) context_.AddProtocol(removed ? kOk : kError, Append::Yes);
        }
        context_.AddProtocol(kProtocolSeparator);
        if (!context_.Running()) {
            context_.AddProtocol(verdicts_.stopped);
            return;
        }
        // The closing separator merges with the opening one when nothing
        // was written in between.
        context_.AddProtocol(context_.ProtocolLineCount() == baseline_ ? verdicts_.noData : verdicts_.done);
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
    UpdateJournal journal_;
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
    int baseline_ = 0;
};

}  // namespace

TaskResult InstallUpdate(const TaskInput& input, TaskContext& context, const InstallCalls& calls) {
    return InstallUpdateRun(input, context, calls).Run();
}

}  // namespace orv
