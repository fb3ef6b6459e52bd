#include "wizard/FormORVSetup.h"

#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "util/FileCtrlUtils.h"
#include "util/SpecialFolders.h"
#include "util/StringUtils.h"
#include "util/VersionInfo.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

constexpr const char* kWarningCaption = "Попередження";
constexpr const char* kExitCaption = "Вихід";
constexpr const char* kReplacementNotStarted =
    "Неможливо запустити заміну файлу '%s' його новою версією: нову версію залишено у '%s'. Повторіть оновлення";
constexpr const char* kCopyright = "© Kelmar";
// The product key "\Software\Kelmar\Orvana" without its first component,
// as folders below a special folder.
constexpr const char* kMakerFolder = "Kelmar";
constexpr const char* kProductFolder = "Orvana";

constexpr ModeRow kInstallRow{"Встановлення", "встановлений", "встановлено", kPageInstall};
constexpr ModeRow kUpdateRow{"Оновлення", "оновлений", "оновлено", kPageUpdate};
constexpr ModeRow kUninstallRow{"Вилучення", "вилучений", "вилучено", kPageChoice};

}  // namespace

const ModeRow* RowOf(SetupMode mode) {
    switch (mode) {
        case SetupMode::Install: return &kInstallRow;
        case SetupMode::UpdateFromFile:
        case SetupMode::UpdateFromInternet: return &kUpdateRow;
        case SetupMode::Uninstall: return &kUninstallRow;
        case SetupMode::None: break;
    }
    return nullptr;
}

std::string TaskTitle(const ModeRow& row) {
    return Format("%s застосунку %s", {row.task, kProductTitle});
}

TfrmORVSetup::TfrmORVSetup(Ui& ui, TaskServices services, RunChoice run, std::string executablePath)
    : ui_(ui),
      services_(services),
      run_(std::move(run)),
      exePath_(executablePath.empty() ? platform::PathText(platform::ExecutablePath()) : std::move(executablePath)) {
    CreateControls();
    AfterConstruction();
}

TfrmORVSetup::~TfrmORVSetup() {
    // Destruction must not throw: the helper starts are best effort, and a
    // helper that cannot be started (a process or file system error) is
    // given up on here.
    try {
        FormDestroy();
    } catch (const std::exception&) {
    }
}

Control* TfrmORVSetup::Add(std::string name, ControlKind kind, int page, std::string caption) {
    auto control = std::make_unique<Control>();
    control->name = std::move(name);
    control->kind = kind;
    control->page = page;
    control->caption = std::move(caption);
    Control* raw = control.get();
    storage_.push_back(std::move(control));
    controls_.push_back(raw);
    return raw;
}

Control* TfrmORVSetup::Find(std::string_view name) const {
    for (Control* c : controls_)
        if (SameText(c->name, name)) return c;
    return nullptr;
}

Control& TfrmORVSetup::C(std::string_view name) const {
    Control* c = Find(name);
    if (!c) throw std::out_of_range("no control " + std::string(name));
    return *c;
}

void TfrmORVSetup::ShowPage(int index) {
    PageControl->pageIndex = index;
}

void TfrmORVSetup::SetText(Control& edit, const std::string& text) {
    if (edit.caption == text) return;
    edit.caption = text;
    if (edit.onChange) edit.onChange();
}

void TfrmORVSetup::AfterConstruction() {
    ShowPage(kPageWelcome);
    protocolTitle->caption.clear();
    ProgressLabel->caption.clear();
    ProgressBytes->caption.clear();
    NextButton->enabled = true;
    FormCreate();
}

void TfrmORVSetup::FormCreate() {
    Initializing = true;
    state.mode = run_.mode;
    Caption = kApplicationTitle;
    // The final page shows the welcome picture; the pages with a header
    // share the picture of the choice page.
    finalImage_->picture = welcomeImage_->picture;
    for (Control* image : sharedHeaderImages_) image->picture = choiceHeaderImage_->picture;
    Task.UninstallItems.clear();
    Task.PendingReplacements.clear();
}

void TfrmORVSetup::FormShow() {
    welcomeText->caption =
        "Майстер призначений для встановлення, оновлення та вилучення застосунку «Orvana» з Вашого комп'ютера";
    ui_.Post([this] { InitWizard(); });
}

void TfrmORVSetup::InitWizard() {
    // The wizard's own file: the running program unless a test named another.
    WizardVersion = VersionInfoValue(exePath_, kFileVersionPath);

    std::string stem = platform::PathText(platform::Utf8Path(exePath_).filename());
    if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
    const std::string footer = Format(" %s (версія : %s)  %s", {stem, WizardVersion, kCopyright});
    for (Control* label : footerLabels_) label->caption = footer;

    const bool allUsers = services_.installed.CanWriteMakerKey();
    const std::string base = GetSpecialFolder(allUsers ? CSIDL_COMMON_APPDATA : CSIDL_LOCAL_APPDATA);
    if (!base.empty()) {
        // For all users the database and the backups, which every user of
        // the application writes, stand apart from the programs, which only
        // the administrator changes.
        const auto below = [](const std::string& folder) {
            return platform::PathText(FolderPath(folder) / kMakerFolder / kProductFolder);
        };
        ProposeFolders(below(base), allUsers ? below(CommonVariableDataFolder()) : std::string());
    }

    ReadInstalledFolders();
    // Folders given on the command line win over every proposal; the
    // database and the backups then live below the given folder unless a
    // database folder was given too.
    if (!run_.appDir.empty()) ProposeFolders(run_.appDir);
    if (!run_.dataDir.empty()) state.dataDir = run_.dataDir;
    if (run_.desktopLinks) cbMakeLinksOnDesktop->checked = true;

    // A run cut short is undone before the user chooses anything from what
    // it left; a task from the command line does so as its first step.
    if (!run_.automatic) {
        TaskInput input = BuildTaskInput();
        input.allUsers = allUsers;
        const InstallTransaction::Recovery recovery = Task.RecoverInterruptedRun(input);
        // Another wizard, of another session, works on the installation
        // now: this one ends without a word, as it does when it finds
        // another wizard of its own session.
        if (recovery == InstallTransaction::Recovery::Skipped) {
            Close();
            return;
        }
        if (recovery == InstallTransaction::Recovery::Done)
            Warning(
                Format("Попереднє завдання майстра було перервано. Стан застосунку %s відновлено.", {kProductTitle}),
                MsgIcon::Information);
        else if (recovery == InstallTransaction::Recovery::Failed)
            Warning(
                Format("Попереднє завдання майстра було перервано, і стан застосунку %s не вдалося відновити повністю.",
                       {kProductTitle}),
                MsgIcon::Error);
    }

    PathEdit->caption = state.appDir;
    DataPathEdit->caption = state.dataDir;
    cbAllUsers->checked = allUsers;

    EstimateSpace(state.dataDir, InstallPage::Yes);

    RadioInstall->caption = TaskTitle(kInstallRow);
    RadioUpdate->caption = TaskTitle(kUpdateRow);
    RadioUninstall->caption = TaskTitle(kUninstallRow);
    installTitle->caption = RadioInstall->caption;
    updateTitle->caption = RadioUpdate->caption;
    uninstallTitle->caption = RadioUninstall->caption;
    appFolderLabel->caption = Format("%s %s буде встановлено у теку:", {kApplication, kProductTitle});
    dataFolderLabel->caption = Format("Базу даних %s буде встановлено у теку:", {kProductTitle});
    rbUpdateFromFile->caption = Format("%s %s буде оновлено з файлу:", {kApplication, kProductTitle});

    Initializing = false;
    if (run_.automatic) ui_.Post([this] { AutoRun(); });
}

// All three folders are shown in the platform's form, so that a Windows
// user does not see a folder joined with "/".
void TfrmORVSetup::ProposeFolders(const std::string& appDir, const std::string& variableDir) {
    const fs::path app = FolderPath(appDir);
    const fs::path variable = variableDir.empty() ? app : FolderPath(variableDir);
    state.appDir = platform::PathText(app);
    state.dataDir = platform::PathText(variable / "Data");
    state.backupDir = platform::PathText(variable / "Backup");
}

void TfrmORVSetup::ReadInstalledFolders() {
    if (auto keys = services_.installed.ReadProductFolderKeys()) {
        struct Target {
            const char* key;
            std::string* folder;
        };
        for (const Target& t : {Target{"ORVRoot", &state.appDir}, Target{"ORVData", &state.dataDir},
                                Target{"ORVBackup", &state.backupDir}}) {
            for (const std::string& line : *keys) {
                const auto eq = line.find('=');
                if (eq == std::string::npos || !SameText(line.substr(0, eq), t.key)) continue;
                const std::string value = line.substr(eq + 1);
                // Shown and kept as the key holds it, ending in a separator.
                if (!value.empty()) *t.folder = FolderTextWithSeparator(value);
                break;
            }
        }
    }
    LoadSettings();
}

void TfrmORVSetup::AutoRun() {
    // The user may have closed the wizard before the posted start arrived;
    // a closed wizard starts no task.
    if (closed_) return;
    // "/update" alone means the server, whatever file an earlier update
    // left in the settings. Only a newer wizard that takes over an update
    // goes on from the file its predecessor was updating from.
    if (state.mode == SetupMode::UpdateFromFile ||
        (state.mode == SetupMode::UpdateFromInternet && run_.startedByReplacement &&
         state.updateSource == UpdateSource::File)) {
        state.mode = SetupMode::UpdateFromFile;
        if (!run_.packageFile.empty()) {
            UpdateEdit->caption = run_.packageFile;
            // The settings remember the way, so that a newer wizard that
            // takes over with "/update" goes on from the same file.
            ShowUpdateSource(UpdateSource::File);
        }
    }
    // The radios stand as a user of the pages would have left them, so that
    // the settings kept after the task make the next wizard propose an
    // update, as after a task chosen on the pages.
    SetTaskRadios();
    if (state.mode == SetupMode::UpdateFromInternet) ShowUpdateSource(UpdateSource::Internet);
    RunTask();
    if (run_.closeWhenDone) Close();
}

bool TfrmORVSetup::IsInstalled() const {
    return !state.appDir.empty() && DirectoryExists(state.appDir) &&
           FileExists(platform::PathText(platform::Utf8Path(state.appDir) / "orvana.exe"));
}

MsgResult TfrmORVSetup::Warning(const std::string& text, MsgIcon icon, MsgButtons buttons) {
    return ui_.MessageBox({kWarningCaption, text, icon, buttons});
}

// A close while a task runs must not destroy the form under the running
// procedure: the runner asks the Cancel question, and a confirmed stop
// closes the wizard once the task has returned.
void TfrmORVSetup::Close() {
    if (closed_) return;
    if (Task.InTask()) {
        Task.CloseRequested();
        return;
    }
    FormClose();
    // Before the exit code is asked for, so that it can say when a newer
    // file will never be put in place.
    StartPendingReplacements();
    closed_ = true;
    ui_.Close();
}

void TfrmORVSetup::FormClose() {
    if (state.mode != SetupMode::Uninstall && Task.TaskSucceeded()) SaveSettings();
}

void TfrmORVSetup::StartPendingReplacements() {
    // The new wizard is started with "/update"; an unattended run hands on
    // its "/quiet" and its log, so that the update it goes on with asks
    // nobody and writes the protocol where this one did.
    std::vector<std::string> carried;
    if (run_.quiet) carried.push_back("/quiet");
    if (!run_.logFile.empty()) carried.push_back("/log=" + run_.logFile);
    for (const PendingReplacement& r : Task.PendingReplacements) {
        if (!FileExists(r.target) || !FileExists(r.temporary)) continue;
        std::vector<std::string> paths{r.temporary, r.target};
        paths.insert(paths.end(), carried.begin(), carried.end());
        if (services_.afterExit.StartSelfReplacement(paths)) continue;
        replacementFailed_ = true;
        const std::string text = Format(kReplacementNotStarted, {r.target, r.temporary});
        Task.AddLastLine(text);
        if (!run_.automatic) Warning(text, MsgIcon::Warning, MsgButtons::Ok);
    }
    Task.PendingReplacements.clear();
}

void TfrmORVSetup::FormDestroy() {
    StartPendingReplacements();
    // Only an uninstall that really ran, and ran to its end, may take the
    // wizard and the emptied folders with it. Merely choosing it leaves
    // everything in place, and after a failed or cancelled removal the user
    // keeps the wizard to try again.
    if (state.mode == SetupMode::Uninstall && Task.UninstallRan() && Task.TaskSucceeded()) {
        // The wizard's own file is moved out of the folder first, so that
        // the folder can go now; scopy deletes the file once it has ended.
        if (services_.afterExit.IsRunFromAppDir(state.appDir, exePath_))
            services_.afterExit.StartSelfReplacement({services_.afterExit.SetAsideRunningFile(exePath_)});
        std::vector<std::string> madeParents;
        for (const PlacedItem& item : Task.UninstallItems)
            if (item.PlaceType == PlaceKind::InstallationFolder && item.NameValue == kMadeParentRole)
                madeParents.push_back(item.NameRoot);
        services_.afterExit.RemoveAppFolder(state.appDir, madeParents);
    }
    Task.UninstallItems.clear();
}

void TfrmORVSetup::ShowFinalPage(Failed failed) {
    ShowPage(kPageFinal);
    PriorButton->visible = false;
    NextButton->visible = false;
    OfferExit();

    const ModeRow* row = RowOf(state.mode);
    if (!row) {
        verdictLabel->caption.clear();
        return;
    }
    switch (failed) {
        case Failed::No:
            verdictLabel->caption =
                Format("%s %s %s на Вашому комп'ютері", {kApplication, kProductTitle, row->succeeded});
            break;
        case Failed::Partly:
            verdictLabel->caption = Format("%s %s %s на Вашому комп'ютері з помилками (їх названо у протоколі)",
                                           {kApplication, kProductTitle, row->succeeded});
            break;
        case Failed::Yes: verdictLabel->caption = Format("%s %s не %s", {kApplication, kProductTitle, row->notDone});
    }
}

ExitCode TfrmORVSetup::Outcome() const {
    if (!run_.automatic) return ExitCode::Done;
    const std::optional<TaskResult>& last = Task.LastResult();
    if (!last) return ExitCode::Cancelled;
    if (replacementFailed_) return ExitCode::Failed;
    if (last->makeWay) return ExitCode::Done;  // the newer wizard goes on with the task
    switch (last->outcome) {
        case TaskOutcome::Succeeded: return last->withErrors ? ExitCode::DoneWithErrors : ExitCode::Done;
        case TaskOutcome::Cancelled: return ExitCode::Cancelled;
        case TaskOutcome::Failed: return ExitCode::Failed;
    }
    return ExitCode::Failed;
}

std::optional<ProxySettings> TfrmORVSetup::PageProxy() const {
    if (!cbUseProxy->checked || edProxyAddr->caption.empty()) return std::nullopt;
    // A port that is not a number counts as 0, which no check lets through.
    const std::string& port = edProxyPort->caption;
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size()) number = 0;
    return ProxySettings{edProxyAddr->caption, number, edUserName->caption, edUserPassword->caption};
}

TaskInput TfrmORVSetup::BuildTaskInput() const {
    TaskInput input;
    input.mode = state.mode;
    // The folder keys of an installation may end in a separator; the task
    // names every folder one way, so that what it records matches what an
    // earlier run recorded.
    input.folders = {platform::PathText(FolderPath(state.appDir)), platform::PathText(FolderPath(state.dataDir)),
                     platform::PathText(FolderPath(state.backupDir))};
    // An installation takes the set named on the command line, if any;
    // otherwise the transaction looks beside the wizard.
    // An update over the Internet has no file, even when the field still
    // names the one an earlier update used.
    input.packageFile = state.mode == SetupMode::UpdateFromFile ? UpdateEdit->caption
                        : state.mode == SetupMode::Install      ? run_.packageFile
                                                                : std::string();
    input.proxy = PageProxy();
    input.keepAlive = cbKeepAlive->checked;
    input.saveUpdatePackage = cbSaveUpdPack->checked;
    input.desktopLinks = cbMakeLinksOnDesktop->checked;
    input.allUsers = cbAllUsers->checked;
    input.wizardPath = exePath_;
    input.wizardVersion = WizardVersion;
    input.unattended = run_.automatic;
    input.reinstall = run_.reinstall;
    input.group = run_.group;
    input.startedByReplacement = run_.startedByReplacement;
    return input;
}

void TfrmORVSetup::OfferExit() {
    NextButton->isDefault = false;
    CancelButton->isDefault = true;
    CancelButton->caption = kExitCaption;
}

}  // namespace orv
