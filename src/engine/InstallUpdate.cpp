#include "engine/InstallUpdate.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "engine/InstallUpdateRun.h"
#include "packages/PackageSums.h"
#include "packages/VersionKey.h"
#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"
#include "util/IniFile.h"
#include "util/ProductKeys.h"
#include "util/StringUtils.h"
#include "util/WizardNames.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStructureFile = "orvana.dbs";
constexpr const char* kPackageUnread =
    "Пакет '%s' (вид %d) не прочитано: його дані пошкоджено або вони виходять за межі файлу пакетів";
constexpr const char* kSetMissing = " ( файл пакетів '%s' не знайдено або його не вдалося відкрити)";
constexpr const char* kSetDamaged =
    " ( файл пакетів '%s' пошкоджено або обрізано: його перелік пакетів не вдалося прочитати)";
constexpr const char* kRefused = "Пакети даних відхилено, бо їх підпис не підтверджено ( %s)";
constexpr const char* kOlderSet = "Пакети даних відхилено, бо їх версія %s старіша за встановлену %s";
constexpr const char* kExpiredSet = "Пакети даних відхилено, бо строк їх дії сплив %s";
constexpr const char* kPatchSkipped =
    "Бібліотеку '%s' не виконано, бо базу даних уже оновлено для версії застосунку %s";
constexpr const char* kPatchNotKept = "Не вдалося записати у файл '%s', що базу даних оновлено для версії %s";
// The main program, when a set names none.
constexpr const char* kMainProgram = "orvana.exe";
// The installation's settings file keeps, beside the wizard's choices, the
// version of the application that the database was last patched for.
constexpr const char* kPatchSection = "Database";
constexpr const char* kPatchedKey = "PatchedFor";
// ... and the tables that failed their last check, which every run checks
// again until they pass: names below the database folder, ";" between them.
constexpr const char* kUncheckedKey = "UncheckedTables";
constexpr const char* kTablesLeft =
    "Таблиці бази даних, що не пройшли перевірку, залишено без змін; їх буде перевірено знову під час наступного "
    "оновлення: %s";
constexpr const char* kTablesNotKept =
    "Не вдалося записати у файл '%s' назви таблиць бази даних, що не пройшли перевірку";
constexpr const char* kAlreadyInstalled =
    "Застосунок %s вже встановлено у теку '%s'. Для повторного встановлення вкажіть параметр /reinstall";
constexpr const char* kAppFolderNotWritable =
    "Застосунок %s у теці '%s' може оновити лише користувач, якому дозволено запис до неї (застосунок, "
    "встановлений для всіх користувачів, - адміністратор)";
constexpr Verdicts kInstallVerdicts{"Відсутні дані для встановлення застосунку !",
                                    "Встановлення застосунку завершено !", "Встановлення застосунку зупинено !",
                                    "Встановлення застосунку завершено з помилками !"};
constexpr Verdicts kUpdateVerdicts{"Нові пакети даних для оновлення відсутні !", "Оновлення застосунку завершено !",
                                   "Оновлення застосунку зупинено !", "Оновлення застосунку завершено з помилками !"};

// A build text such as "0000000017" as the patch library takes it; 1 when
// there is none or it is not a number.
int BuildNumber(const std::string& build) {
    int value = 0;
    const auto [end, ec] = std::from_chars(build.data(), build.data() + build.size(), value);
    if (build.empty() || ec != std::errc() || end != build.data() + build.size()) return 1;
    return value;
}

// The files below folder with the extension (any case), as paths relative
// to it with "/" between the parts. Links are not followed.
std::vector<std::string> FilesBelow(const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(platform::Utf8Path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (LowerCase(platform::PathText(it->path().extension())) != extension) continue;
        const fs::path relative = it->path().lexically_relative(platform::Utf8Path(folder));
        names.push_back(platform::PathText(fs::path(relative.generic_u8string())));
    }
    return names;
}

// A day as people in Ukraine write it, "30.06.2027".
std::string DayText(std::chrono::year_month_day day) {
    const std::string text = SumsDateText(day);
    return text.substr(8, 2) + "." + text.substr(5, 2) + "." + text.substr(0, 4);
}

std::string SettingsPath(const std::string& app) {
    return platform::PathText(platform::Utf8Path(app) / kSettingsFileName);
}

// The version the installation's database was last patched for; none when
// no patch has run since the installation kept it, or the file cannot be
// read.
std::optional<VersionKey> PatchedVersion(const std::string& app) {
    IniFile settings;
    if (!settings.Load(platform::Utf8Path(SettingsPath(app)))) return std::nullopt;
    const std::string text = settings.ReadString(kPatchSection, kPatchedKey);
    if (!IsSetVersion(text)) return std::nullopt;
    return VersionKeyOf(text);
}

// Writes a value of the installation's database into its settings file; an
// empty value removes the key.
bool KeepDatabaseValue(const std::string& app, const char* key, const std::string& value) {
    IniFile settings;
    const fs::path path = platform::Utf8Path(SettingsPath(app));
    // A file that cannot be read is not replaced by one without the
    // wizard's choices.
    if (!settings.Load(path)) return false;
    if (value.empty())
        settings.DeleteKey(kPatchSection, key);
    else
        settings.WriteString(kPatchSection, key, value);
    return static_cast<bool>(settings.Save(path));
}

std::string Joined(const std::vector<std::string>& names, const char* separator) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : separator) + name;
    return text;
}

// The tables that failed their check in an earlier run, as names below the
// database folder; a name that would leave it is not taken.
std::vector<std::string> UncheckedTables(const std::string& app) {
    IniFile settings;
    std::vector<std::string> tables;
    if (!settings.Load(platform::Utf8Path(SettingsPath(app)))) return tables;
    for (const std::string& name : SplitText(settings.ReadString(kPatchSection, kUncheckedKey), ';', SkipEmpty::Yes))
        if (const auto relative = PackageRelativePath(Trim(name))) tables.push_back(*relative);
    return tables;
}

}  // namespace

InstallUpdateRun::InstallUpdateRun(const TaskInput& input, TaskContext& context, const InstallCalls& calls)
    : input_(input),
      context_(context),
      calls_(calls),
      install_(input.mode == SetupMode::Install),
      verdicts_(install_ ? kInstallVerdicts : kUpdateVerdicts),
      backup_(input.folders.backup) {}

// An update places only the tables the database does not have yet.
void InstallUpdateRun::NoteInstalledTables() {
    if (install_) return;
    existingTables_ = NameList(FilesBelow(Data(), ".dat"));
    existingBlobs_ = NameList(FilesBelow(Data(), ".blb"));
}

TaskResult InstallUpdateRun::Run() {
    NoteInstalledTables();
    uncheckedBefore_ = UncheckedTables(App());
    context_.AddProtocolFmt(install_ ? "Встановлення застосунку %s" : "Оновлення застосунку %s", {kProductTitle});
    if (calls_.publicKey.empty()) context_.AddProtocol(kUncheckedSetsWarning);
    context_.AddProtocol(kProtocolSeparator);
    baseline_ = context_.Added();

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
    set_.Server.Cancel = context_.Cancelling();
    try {
        done = PlaceSet();
    } catch (const std::exception& e) {
        // What a Cancel broke off fails as it stops: the run then ends as
        // one the user stopped between its steps.
        failed = context_.Running();
        std::string message = e.what();
        if (message.empty())
            message = std::string(install_ ? "При встановленні" : "При оновленні") +
                      " застосунку виникла непередбачувана помилка.";
        if (failed) context_.AddProtocol(message);
        // Nothing is fetched ahead while the run is undone.
        set_.ReadAheadInOrder(false);
        placing_.reset();
        Undo();
        if (!failed) {
            context_.AddProtocol(kProtocolSeparator);
            context_.AddProtocol(verdicts_.stopped);
        }
    }
    CleanUp(done);
    result_.outcome = done ? TaskOutcome::Succeeded : failed ? TaskOutcome::Failed : TaskOutcome::Cancelled;
    return std::move(result_);
}

// Reads the set, checks it, and places it under the journal; true when the
// run ended normally. A failure throws: the caller says it and undoes the run.
bool InstallUpdateRun::PlaceSet() {
    // An update that may not write the application folder could place
    // nothing there: another user's copy, such as one installed for all
    // users, is refused before anything is received, and never replaced by
    // a copy somewhere of this user's.
    if (!install_ && DirectoryExists(App()) && !FolderWritable(App()))
        throw std::runtime_error(Format(kAppFolderNotWritable, {kProductTitle, App()}));
    // Inside the handler: a transfer that throws ends the run like
    // one that fails.
    Obtain();
    Trust();
    RefuseUnplaceableNames();
    AdoptInstalledNames();
    if (install_) RefuseOverExisting();
    // Nothing is written before the journal can undo it.
    journal_.emplace(App(), std::vector<std::string>{Data(), input_.folders.backup});
    NoteNewFiles();
    if (install_) KeepExistingTables();
    // The marked packages are saved as a set of their own at the
    // end: kept as they arrive, they are not fetched a second time.
    set_.KeepReceivedPayloads(SavesUpdateSet());
    // The payloads the run will ask for are inflated on other cores while
    // the one before is written, installation or update; from the server
    // they are also fetched ahead.
    set_.ReadAheadInOrder(true, [this](const TORVPackage& p) { return PlannedUse(p); });
    placing_.emplace();
    Loop();
    placing_.reset();
    // The bar of the whole task ends with its loop; the test of the tables
    // after it shows a bar of its own.
    context_.ShowTransferProgress(false);
    set_.ReadAheadInOrder(false);
    if (restart_) {
        // The newer wizard finishes the update from the start; what
        // this one placed for it must stay.
        journal_->Commit();
        return false;
    }
    if (context_.Running() && Finish()) return true;
    // Stopped by the user: the installation goes back to what it
    // was, and the protocol says so before the verdict.
    Undo();
    context_.AddProtocol(kProtocolSeparator);
    context_.AddProtocol(verdicts_.stopped);
    return false;
}

// The plan of the walk over the set, asked once for each package in its
// order, as the walk asks it: an update's main program planned counts for
// the libraries after it.
std::optional<std::uint64_t> InstallUpdateRun::PlannedBytes() {
    NoteInstalledTables();
    if (!FileExists(input_.packageFile) || !set_.LoadFromFile(input_.packageFile)) return std::nullopt;
    AdoptInstalledNames();
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < set_.Count(); ++i)
        if (!IsContentPacket(KindOf(set_[i].Record)) && PlannedUse(set_[i]) != PayloadUse::None)
            bytes += set_[i].Record.FileSize;
    return bytes;
}

bool InstallUpdateRun::FromFile() const {
    return (input_.mode == SetupMode::Install || input_.mode == SetupMode::UpdateFromFile) &&
           !input_.packageFile.empty();
}

// Reads the set from its file or receives it. A set that cannot be had
// ends the run: one received says what the transfer said; one from a
// file says whether it is missing or damaged, its reader's own words
// being for the tools that explain a file.
void InstallUpdateRun::Obtain() {
    if (FromFile()) {
        if (!set_.LoadFromFile(input_.packageFile))
            throw std::runtime_error(
                DataErrorText(input_.mode) +
                Format(FileExists(input_.packageFile) ? kSetDamaged : kSetMissing, {input_.packageFile}));
        return;
    }
    const Result<void> received = Receive();
    if (!received) throw std::runtime_error(Format("%s%s", {DataErrorText(input_.mode), ErrorText(received.error())}));
}

Result<void> InstallUpdateRun::Receive() {
    context_.ShowTransferProgress(true);
    set_.Server.OnWorkBegin = [this](TORVPackages&, WorkMode, std::int64_t expected) {
        context_.ProgressWorkBegin(expected);
    };
    set_.Server.OnWork = [this](TORVPackages&, WorkMode, std::int64_t done) { context_.ProgressWork(done); };
    set_.Server.OnWorkEnd = [this](TORVPackages&, WorkMode) { context_.ProgressWorkEnd(); };
    set_.Server.OnWait = [this](TORVPackages&, std::int64_t seconds) { context_.ProgressWaiting(seconds); };
    set_.OnPackageLoad = [this](const std::string& name) { context_.ProgressPackage(name); };
    set_.Server.Proxy = input_.proxy;
    set_.Server.URL = PackageSetUrl();
    set_.Server.KeepAlive = KeepsConnectionAlive(input_);
    return calls_.loadFromInternet ? calls_.loadFromInternet(set_) : set_.LoadFromInternet();
}

// A package that cannot be read or placed ends the run, with the data
// error and its reason. A reader that found the bytes wanting without
// words of its own (a payload cut short, one past the end of the set's
// file) is named here, with the package.
[[noreturn]] void InstallUpdateRun::FailOn(const Failure& failure, const TORVPackage& package) const {
    const Failure named{!failure.message.empty()
                            ? failure.message
                            : Format(kPackageUnread, {package.Name(), static_cast<std::int64_t>(package.Record.Kind)})};
    throw std::runtime_error(Format("%s %s", {DataErrorText(input_.mode), ErrorText(named)}));
}

// A set is used only when the list of its digests is signed by the
// built-in key and its directory matches; the set then checks each
// payload itself as it is read.
void InstallUpdateRun::Trust() {
    if (calls_.publicKey.empty()) return;
    const auto key = ParseMinisignPublicKey(calls_.publicKey);
    PackageSums list;
    const std::string why = key ? TrustSignedSet(set_, *key, list) : "вбудований відкритий ключ недійсний";
    if (!why.empty()) throw std::runtime_error(Format(kRefused, {why}));
    RefuseStale(list);
}

// A signature says who made a set, not that it is the latest: a set signed
// long ago stays signed. So the signed list names the release the set
// brings, which may not be older than the installed one, and may name a
// last day of use. A list signed before lists named them is taken as it
// was then, so that the sets signed so far still install.
void InstallUpdateRun::RefuseStale(const PackageSums& list) const {
    using namespace std::chrono;
    if (list.expires && year_month_day(floor<days>(system_clock::now())) > *list.expires)
        throw std::runtime_error(Format(kExpiredSet, {DayText(*list.expires)}));
    if (list.version.empty()) return;
    const VersionKey installed = FileVersionKey(MainProgramPath());
    if (installed != VersionKey{} && VersionKeyOf(list.version) < installed)
        throw std::runtime_error(Format(kOlderSet, {list.version, VersionText(installed)}));
}

// The main program of the installation, by the name the set gives it, in
// whatever letter case it is installed.
std::string InstallUpdateRun::MainProgramPath() const {
    std::string name = kMainProgram;
    for (std::size_t i = 0; i < set_.Count(); ++i)
        if (KindOf(set_[i].Record) == PackageKind::MainExecutable) {
            name = set_[i].Name();
            break;
        }
    return FileInFolderIgnoringCase(App(), PackageRelativePath(name).value_or(name));
}

// The version of the application once the run is done: that of the main
// program the run placed, else that of the installed one.
VersionKey InstallUpdateRun::ApplicationVersion() const {
    for (std::size_t i = 0; i < set_.Count(); ++i)
        if (KindOf(set_[i].Record) == PackageKind::MainExecutable && (install_ || mainPlaced_))
            return {set_[i].Version(), set_[i].Build()};
    return FileVersionKey(MainProgramPath());
}

// What a patch library does to the database nothing undoes, so it runs
// once for each version of the application: the installation keeps the
// version it last ran for, and one delivered again for that version or an
// older one (the same set applied twice, or an older one) goes unrun.
// Without any version the runs cannot be told apart, and a library runs
// as it always did.
void InstallUpdateRun::RunDeliveredPatch(const std::string& patch) {
    const VersionKey version = ApplicationVersion();
    if (const auto patched = PatchedVersion(App()); patched && !(*patched < version)) {
        context_.AddProtocolFmt(kPatchSkipped, {patch, VersionText(*patched)});
        return;
    }
    if (!calls_.runPatchLibrary) return;
    context_.AddProtocolFmt("Очікування виконання '%s'", {patch});
    const Result<void> patched = calls_.runPatchLibrary(App(), Data(), BuildNumber(oldBuild_), BuildNumber(newBuild_));
    context_.AddProtocol(patched ? kOk : kError, Append::Yes);
    // A library that failed may be delivered again to try once more.
    if (patched && version != VersionKey{} && !KeepDatabaseValue(App(), kPatchedKey, VersionText(version)))
        context_.AddProtocolFmt(kPatchNotKept, {SettingsPath(App()), VersionText(version)});
}

// A package that becomes a file under a name it may not have (one that
// leaves its folder, or takes the name of the journal, the record or
// another of the wizard's own files) refuses the whole set before anything
// is written: placed, it would steer what the wizard does next. So does
// a pair of names that Windows takes for one file in one folder, as it
// takes any letter case: the second would write over the first. (A name
// spelt the same twice is one file on every build, and stays allowed.)
void InstallUpdateRun::RefuseUnplaceableNames() const {
    std::map<std::pair<std::string, std::string>, std::string> seen;  // folder, lowered path -> name
    for (std::size_t i = 0; i < set_.Count(); ++i) {
        const auto folder = TargetFolder(KindOf(set_[i].Record));
        if (!folder) continue;
        if (const std::string why = set_[i].NameRefusal(); !why.empty())
            throw std::runtime_error("Пакети даних відхилено. " + why);
        const std::string name = set_[i].Name();
        const std::string path = *PackageRelativePath(name);
        const auto [at, added] = seen.try_emplace({*folder, LowerCase(path)}, name);
        if (!added && *PackageRelativePath(at->second) != path)
            throw std::runtime_error(Format(
                "Пакети даних відхилено. Пакети '%s' і '%s' мають імена, які Windows вважає одним файлом",
                {at->second, name}));
    }
}

// The progress bar shows the whole task: the stored bytes of the payloads
// the run will need, from a file or from the server, so that an update
// that needs a few files of a large set fills its bar with those alone.
// The plan is asked ahead once more for that sum; what it notes on the
// way is left as it was, so that the walk plans each payload as before.
void InstallUpdateRun::BeginPlacementProgress() {
    const bool mainPlanned = mainPlanned_;
    needed_.assign(set_.Count(), false);
    for (std::size_t i = 0; i < set_.Count(); ++i) {
        if (set_[i].Record.Size <= 0 || PlannedUse(set_[i]) == PayloadUse::None) continue;
        needed_[i] = true;
        setBytes_ += set_[i].Record.Size;
    }
    mainPlanned_ = mainPlanned;
    context_.ShowTransferProgress(true);
    context_.ProgressTaskBegin(setBytes_);
}

// The bar moves in steps of at least a 200th of the task, so that a set
// of thousands of small files does not redraw the window for each one.
void InstallUpdateRun::ReportPlaced(std::size_t index) {
    if (!needed_[index]) return;
    doneBytes_ += set_[index].Record.Size;
    if (doneBytes_ - shownBytes_ < setBytes_ / 200 && doneBytes_ < setBytes_) return;
    shownBytes_ = doneBytes_;
    context_.ProgressTask(doneBytes_);
}

void InstallUpdateRun::Loop() {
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
        ReportPlaced(i);
        if (restart_) return;
    }
}

// The file the checker opens for a listed table, which may be listed by
// its name alone ("Data/clients" for a restructured table): the name up
// to its extension, with ".dat", in the database folder.
fs::path InstallUpdateRun::CheckedTableFile(const std::string& table) const {
    std::string name = platform::PathText(platform::Utf8Path(table).filename());
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return FileInFolderIgnoringCase(Data(), name + ".dat");
}

// The tables are tested, the record is written and the journal closed;
// only then does a delivered patch library run, since nothing could undo
// what it does. False when the user stopped the run before that point.
bool InstallUpdateRun::Finish() {
    // Tables that failed their check before are checked again, against the
    // description the installation has now, until they pass.
    for (const std::string& table : uncheckedBefore_)
        AddTableFile(platform::PathText(platform::Utf8Path(Data()) / platform::Utf8Path(table)));
    std::vector<std::string> unchecked;
    if (!tableFiles_.empty() && (!structurePath_.empty() || !uncheckedBefore_.empty()) && calls_.testDatabaseTables) {
        // The checker changes the tables in place and copies each one
        // into the backup folder first; both are undone with the run.
        for (const std::string& table : tableFiles_) {
            const fs::path file = CheckedTableFile(table);
            journal_->BeforeChangeInPlace(platform::PathText(file));
            if (!input_.folders.backup.empty())
                journal_->BeforeChangeInPlace(
                    platform::PathText(platform::Utf8Path(input_.folders.backup) / file.filename()));
        }
        // A table that fails keeps its state, and the rest of the run is
        // still good: it stays, and ends done with errors.
        for (const std::string& table : calls_.testDatabaseTables(
                 tableFiles_, FileInFolderIgnoringCase(Data(), kStructureFile), input_, context_)) {
            const fs::path relative = platform::Utf8Path(table).lexically_relative(platform::Utf8Path(Data()));
            unchecked.push_back(platform::PathText(fs::path(relative.generic_u8string())));
        }
        if (!unchecked.empty()) {
            context_.AddProtocolFmt(kTablesLeft, {Joined(unchecked, ", ")});
            result_.withErrors = true;
        }
    }
    if (!context_.Running()) return false;
    if (input_.allUsers) ShareVariableData();
    WriteProgramEntry();
    SaveRecord();
    journal_->Commit();
    if (!unchecked.empty() || !uncheckedBefore_.empty()) {
        if (!KeepDatabaseValue(App(), kUncheckedKey, Joined(unchecked, ";")))
            context_.AddProtocolFmt(kTablesNotKept, {SettingsPath(App())});
    }
    const std::string patch = FileInFolderIgnoringCase(App(), kPatchLibraryName);
    if (FileExists(patch)) {
        // A patch library runs only in the update that delivered it; any
        // other one found here is a leftover and goes without a word.
        if (patchDelivered_) {
            RunDeliveredPatch(patch);
            context_.AddProtocolFmt("Вилучення файлу '%s'", {patch});
        }
        std::error_code ec;
        const bool removed = fs::remove(platform::Utf8Path(patch), ec);
        if (patchDelivered_) context_.AddProtocol(removed ? kOk : kError, Append::Yes);
    }
    context_.AddProtocol(kProtocolSeparator);
    // The closing separator merges with the opening one when nothing
    // was written in between.
    context_.AddProtocol(context_.Added() == baseline_ ? verdicts_.noData
                         : result_.withErrors          ? verdicts_.doneWithErrors
                                                       : verdicts_.done);
    return true;
}

// The database and the backups of an installation for all users are the
// group's, whose members change them with the application: as the run
// leaves them, the tables it placed and the backups it made included. It
// is part of placing them, not a step of its own: the protocol says only
// when it fails, and an update that placed nothing still says so.
void InstallUpdateRun::ShareVariableData() {
    const std::string& group = input_.group;
    std::vector<fs::path> folders;
    for (const std::string& folder : {Data(), backup_})
        if (!folder.empty() && DirectoryExists(folder)) folders.push_back(platform::Utf8Path(folder));
    if (folders.empty()) return;
    const platform::GroupShare shared = platform::ShareWithGroup(folders, group);
    if (shared == platform::GroupShare::NoSuchGroup)
        throw std::runtime_error(Format("Групу користувачів '%s' не знайдено", {group.empty() ? "users" : group}));
    if (shared == platform::GroupShare::Failed)
        throw std::runtime_error(
            Format("Не вдалося надати групі користувачів спільний доступ до бази даних у теці '%s'", {Data()}));
}

// Whether the application is installed in the folder already: its
// record or its main program is there.
bool InstallUpdateRun::InstalledHere() {
    if (FileExists(UninstallRecordPath(input_))) return true;
    for (std::size_t i = 0; i < set_.Count(); ++i)
        if (KindOf(set_[i].Record) == PackageKind::MainExecutable && FileExists(TargetPath(App(), set_[i].Name())))
            return true;
    return false;
}

// Nobody is there to be asked whether an installed copy may be
// replaced, so an unattended installation replaces one only when told.
void InstallUpdateRun::RefuseOverExisting() {
    if (input_.unattended && !input_.reinstall && InstalledHere())
        throw std::runtime_error(Format(kAlreadyInstalled, {kProductTitle, App()}));
}

// The write test of a folder, remembered for the run once it passed: a set
// of thousands of files asks about the same few folders again and again. A
// failure is not remembered, so that a folder made writable meanwhile is
// used.
bool InstallUpdateRun::FolderWritable(const std::string& folder) {
    for (const std::string& known : writableFolders_)
        if (SameText(known, folder)) return true;
    if (!CanWriteFolder(folder)) return false;
    writableFolders_.push_back(folder);
    return true;
}

void InstallUpdateRun::CleanUp(bool done) {
    context_.ShowTransferProgress(false);
    if (!done || restart_) return;
    if (SavesUpdateSet()) {
        std::string folder = backup_;
        if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);
        if (!DirectoryExists(folder) || !FolderWritable(folder)) folder.clear();
        // The update itself is done; a set that cannot be saved is said
        // in the protocol and changes nothing else.
        try {
            set_.SaveMarked(folder);
        } catch (const std::exception& e) {
            context_.AddProtocol(e.what());
        }
    }
    result_.replacements = set_.Replacements();
}

TaskResult InstallUpdate(const TaskInput& input, TaskContext& context, const InstallCalls& calls) {
    return InstallUpdateRun(input, context, calls).Run();
}

namespace {

// The context of a plan asked for ahead of the task: the plan reports
// nothing and never waits.
class QuietContext final : public TaskContext {
public:
    void AddProtocol(const std::string&, Append) override {}
    void ShowError(const std::string&, const std::string&) override {}
    void ShowTransferProgress(bool) override {}
    void ProgressWorkBegin(std::int64_t) override {}
    void ProgressWork(std::int64_t) override {}
    void ProgressWorkEnd() override {}
    void ProgressPackage(const std::string&) override {}
    void WaitWhilePaused() override {}
    bool Paused() const override { return false; }
    bool Running() const override { return true; }
};

}  // namespace

std::optional<std::uint64_t> PlannedFileBytes(const TaskInput& input) {
    // Only content packets need a step of the calls, and they do not count.
    const InstallCalls none;
    QuietContext quiet;
    return InstallUpdateRun(input, quiet, none).PlannedBytes();
}

}  // namespace orv
