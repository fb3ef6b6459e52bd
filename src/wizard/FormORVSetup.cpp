#include "wizard/FormORVSetup.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "engine/SpecialFolders.h"
#include "platform/Paths.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"
#include "util/VersionInfo.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

constexpr const char* kApplication = "Застосунок";
constexpr const char* kWarningCaption = "Попередження";
constexpr const char* kExitCaption = "Вихід";
constexpr const char* kCopyright = "© Kelmar";
// The product key "\Software\Kelmar\Orvana" without its first component.
constexpr const char* kProductFolder = "Kelmar/Orvana";

// "X": the second line of every refusal on the update page.
std::string CannotUpdateLine() {
    return Format("%s %s не можє бути оновлений.", {kApplication, kProductTitle});
}

// Replaces the first occurrence of `from`, sought ignoring case.
std::string ReplaceFirstIgnoringCase(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty() || from.size() > text.size()) return text;
    for (std::size_t i = 0; i + from.size() <= text.size(); ++i) {
        if (SameText(std::string_view(text).substr(i, from.size()), from))
            return text.substr(0, i) + to + text.substr(i + from.size());
    }
    return text;
}

}  // namespace

TfrmORVSetup::TfrmORVSetup(Ui& ui, Procedures* procedures, std::string executablePath)
    : ui_(ui),
      ownProcedures_(procedures ? nullptr : std::make_unique<Procedures>()),
      procedures_(procedures ? *procedures : *ownProcedures_),
      exePath_(executablePath.empty() ? platform::ExecutablePath().string() : std::move(executablePath)) {
    CreateControls();
    AfterConstruction();
}

TfrmORVSetup::~TfrmORVSetup() {
    // Destruction must not throw: the helper starts are best effort.
    try {
        FormDestroy();
    } catch (...) {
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

void TfrmORVSetup::ShowPage(int index) { PageControl->pageIndex = index; }

void TfrmORVSetup::SetText(Control& edit, const std::string& text) {
    if (edit.caption == text) return;
    edit.caption = text;
    if (edit.onChange) edit.onChange();
}

// The order below is the form's component order; the settings file writes
// its keys in this order.
void TfrmORVSetup::CreateControls() {
    using K = ControlKind;
    PageControl = Add("PageControl", K::PageControl, -1);

    Sheet1 = Add("Sheet1", K::Page, 0);
    Add("Image1", K::Image, 0)->picture = "welcome";
    Add("Label1", K::Label, 0, "ВАС ВІТАЄ МАЙСТЕР ВСТАНОВЛЕННЯ");
    Label2 = Add("Label2", K::Label, 0);
    Label2->wordWrap = true;
    Add("Label3", K::Label, 0, "Бажано закрити інші застосунки  перед тим, як продовжити роботу майстра встановлення ");
    Add("Label4", K::Label, 0,
        "Для продовження натистніь кнопку  «Далі» або «Відмінаі» щоб  завершити роботу майстра встановлення");

    Sheet2 = Add("Sheet2", K::Page, 1);
    Add("Image2", K::Image, 1)->picture = "header";
    Add("Label5", K::Label, 1, "Вибір варіанту роботи майстра встановлення");
    Add("PageImage2", K::Image, 1)->picture = "page2";
    Add("Label23", K::Label, 1, "Оберіть один з варіантів роботи майстра і натисніть конпку «Далі».");
    RadioInstall = Add("RadioInstall", K::RadioButton, 1);
    RadioUpdate = Add("RadioUpdate", K::RadioButton, 1);
    RadioUninstall = Add("RadioUninstall", K::RadioButton, 1);
    for (Control* r : {RadioInstall, RadioUpdate, RadioUninstall}) r->group = "Task";
    Add("Label15", K::Label, 1);

    Sheet3 = Add("Sheet3", K::Page, 2);
    Add("Image3", K::Image, 2);
    Label6 = Add("Label6", K::Label, 2);
    Add("PageImage3", K::Image, 2)->picture = "page3";
    Label14 = Add("Label14", K::Label, 2);
    PathEdit = Add("PathEdit", K::TextEdit, 2);
    BrowseButton = Add("BrowseButton", K::Button, 2, "Огляд ...");
    Label34 = Add("Label34", K::Label, 2);
    DataPathEdit = Add("DataPathEdit", K::TextEdit, 2);
    DataBrowseButton = Add("DataBrowseButton", K::Button, 2, "Огляд ...");
    Add("Label20", K::Label, 2, "Якщо Ви бажаєте обрати іншу теку, натисніть кнопку «Огляд».");
    cbMakeLinksOnDesktop = Add("cbMakeLinksOnDesktop", K::CheckBox, 2, "Створити ярлик для застосунку на робочому столі");
    cbAllUsers = Add("cbAllUsers", K::CheckBox, 2, "Для всіх користувачів");
    Label21 = Add("Label21", K::Label, 2);
    Label21->wordWrap = true;
    Label22 = Add("Label22", K::Label, 2);
    Add("Label16", K::Label, 2);

    Sheet4 = Add("Sheet4", K::Page, 3);
    Add("Image4", K::Image, 3);
    Label7 = Add("Label7", K::Label, 3);
    Add("PageImage4", K::Image, 3)->picture = "page4";
    rbUpdateFromFile = Add("rbUpdateFromFile", K::RadioButton, 3);
    UpdateEdit = Add("UpdateEdit", K::TextEdit, 3);
    UpdateButton = Add("UpdateButton", K::Button, 3, "Огляд ...");
    Add("Label28", K::Label, 3, "Якщо Ви бажаєте використати їнший файл, натиснїть «Огляд».");
    rbUpdateFromInet = Add("rbUpdateFromInet", K::RadioButton, 3, "Застосунок буде оновлено через Інтернет:");
    rbUpdateFromFile->group = rbUpdateFromInet->group = "UpdateWay";
    cbUseProxy = Add("cbUseProxy", K::CheckBox, 3, "Використовувати проксі-сервер");
    Add("lblProxyAddr", K::Label, 3, "Адреса серверу");
    edProxyAddr = Add("edProxyAddr", K::MaskEdit, 3);
    Add("lblProxyPort", K::Label, 3, "Порт серверу");
    edProxyPort = Add("edProxyPort", K::MaskEdit, 3);
    edProxyPort->mask = "\\d+";
    Add("cxLabel1", K::Label, 3, "Користувач");
    edUserName = Add("edUserName", K::MaskEdit, 3);
    Add("cxLabel2", K::Label, 3, "Пароль");
    edUserPassword = Add("edUserPassword", K::MaskEdit, 3);
    edUserPassword->password = true;
    cbKeepAlive = Add("cbKeepAlive", K::CheckBox, 3, "Утримувати підключення при затримках");
    cbSaveUpdPack = Add("cbSaveUpdPack", K::CheckBox, 3, "Зберігати пакети оновлення у файл");
    Add("Label17", K::Label, 3);

    Sheet5 = Add("Sheet5", K::Page, 4);
    Add("Image5", K::Image, 4);
    Label24 = Add("Label24", K::Label, 4);
    Add("PageImage5", K::Image, 4)->picture = "page5";
    Add("Label25", K::Label, 4);

    Sheet6 = Add("Sheet6", K::Page, 5);
    Add("Image6", K::Image, 5);
    Add("Label8", K::Label, 5, "Підтвердження перед початком виконання завдання");
    Add("PageImage6", K::Image, 5)->picture = "page6";
    AcceptMemo = Add("AcceptMemo", K::Memo, 5);
    AcceptMemo->readOnly = true;
    Add("Label18", K::Label, 5);

    Sheet7 = Add("Sheet7", K::Page, 6);
    Add("Image7", K::Image, 6);
    Add("Label9", K::Label, 6, "Хід виконання завдання");
    Add("PageImage7", K::Image, 6)->picture = "page7";
    Label26 = Add("Label26", K::Label, 6);
    ProtocolMemo = Add("ProtocolMemo", K::Memo, 6);
    ProtocolMemo->readOnly = true;
    ProgressLabel = Add("ProgressLabel", K::Label, 6);
    ProgressLabel->visible = false;
    SetupProgress = Add("SetupProgress", K::ProgressBar, 6);
    SetupProgress->visible = false;
    Add("Label19", K::Label, 6);

    Sheet8 = Add("Sheet8", K::Page, 7);
    Add("Image8", K::Image, 7);
    Add("Label10", K::Label, 7, "ЗАВЕРШЕННЯ РОБОТИ МАЙСТРА ВСТАНОВЛЕННЯ");
    Label11 = Add("Label11", K::Label, 7);
    Label11->wordWrap = true;
    Add("Label12", K::Label, 7, "Для завершення роботи натисніть кнопку «Вихід»");
    Add("Label13", K::Label, 7);

    PriorButton = Add("PriorButton", K::Button, -1, "< Назад");
    PriorButton->visible = false;
    NextButton = Add("NextButton", K::Button, -1, "Далі >");
    NextButton->isDefault = true;
    CancelButton = Add("CancelButton", K::Button, -1, "Відміна");

    // Buttons and validations are live from the start; the change handlers
    // of the filled fields are attached only by InitWizard.
    NextButton->onChange = [this] { NextButtonClick(); };
    PriorButton->onChange = [this] { PriorButtonClick(); };
    CancelButton->onChange = [this] { CancelButtonClick(); };
    BrowseButton->onChange = [this] { BrowseButtonClick(*BrowseButton); };
    DataBrowseButton->onChange = [this] { BrowseButtonClick(*DataBrowseButton); };
    UpdateButton->onChange = [this] { UpdateButtonClick(); };
    for (Control* c : {rbUpdateFromFile, rbUpdateFromInet, cbUseProxy}) c->onChange = [this] { UpdateFromClick(); };
    PathEdit->onValidate = [this](std::string& v) { DestinationDirValidate(*PathEdit, v); };
    DataPathEdit->onValidate = [this](std::string& v) { DestinationDirValidate(*DataPathEdit, v); };
    UpdateEdit->onValidate = [this](std::string& v) { UpdateEditPropertiesValidate(v); };
}

void TfrmORVSetup::AfterConstruction() {
    ShowPage(kPageWelcome);
    Label26->caption.clear();
    ProgressLabel->caption.clear();
    NextButton->enabled = true;
    for (Control* c : {PathEdit, DataPathEdit, UpdateEdit, cbAllUsers}) c->onChange = nullptr;
    FormCreate();
}

void TfrmORVSetup::FormCreate() {
    Initializing = true;
    Caption = kApplicationTitle;
    // The final page shows the welcome picture; the pages with a header
    // share the picture of the choice page.
    C("Image8").picture = C("Image1").picture;
    for (const char* name : {"Image3", "Image4", "Image6", "Image7"}) C(name).picture = C("Image2").picture;
    UninstallItems.clear();
    PendingReplacements.clear();
    WritableFolders.clear();
}

void TfrmORVSetup::FormShow() {
    Label2->caption =
        "Майстер призначений для встановлення, оновлення та вилучення застосунку «Orvana» з Вашого комп'ютера";
    ui_.Post([this] { InitWizard(); });
}

void TfrmORVSetup::InitWizard() {
    // The wizard's own file: the running program unless a test named another.
    WizardVersion = VersionInfoValue(exePath_, kFileVersionPath);

    std::string stem = fs::path(exePath_).filename().string();
    if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
    const std::string footer = Format(" %s (версія : %s)  %s", {stem, WizardVersion, kCopyright});
    for (int i = 13; i <= 19; ++i)
        if (Control* label = Find("Label" + std::to_string(i))) label->caption = footer;

    const bool allUsers = procedures_.CanWriteMakerKey();
    const std::string base = GetSpecialFolder(allUsers ? CSIDL_COMMON_APPDATA : CSIDL_LOCAL_APPDATA);
    if (!base.empty()) {
        AppDir = base + kProductFolder;
        DataDir = AppDir + "/Data";
        BackupDir = AppDir + "/Backup";
    }

    ReadInstalledFolders();

    PathEdit->caption = AppDir;
    DataPathEdit->caption = DataDir;
    cbAllUsers->checked = allUsers;

    EstimateSpace(DataDir, InstallPage::Yes);

    RadioInstall->caption = Format("Встановлення застосунку %s", {kProductTitle});
    RadioUpdate->caption = Format("Оновлення застосунку %s", {kProductTitle});
    RadioUninstall->caption = Format("Вилучення застосунку %s", {kProductTitle});
    Label6->caption = RadioInstall->caption;
    Label7->caption = RadioUpdate->caption;
    Label24->caption = RadioUninstall->caption;
    Label14->caption = Format("%s %s буде встановлено у теку:", {kApplication, kProductTitle});
    Label34->caption = Format("Базу даних %s буде встановлено у теку:", {kProductTitle});
    rbUpdateFromFile->caption = Format("%s %s буде оновлено з файлу:", {kApplication, kProductTitle});

    Initializing = false;
    if (AutoMode) ui_.Post([this] { AutoRun(); });
    AttachChangeHandlers();
}

void TfrmORVSetup::AttachChangeHandlers() {
    PathEdit->onChange = [this] { DestinationDirChange(*PathEdit); };
    DataPathEdit->onChange = [this] { DestinationDirChange(*DataPathEdit); };
    UpdateEdit->onChange = [this] { UpdateEditChange(); };
    cbAllUsers->onChange = [this] { cbAllUsersPropertiesChange(); };
}

void TfrmORVSetup::ReadInstalledFolders() {
    if (auto keys = procedures_.ReadProductFolderKeys()) {
        struct Target {
            const char* key;
            std::string* folder;
        };
        for (const Target& t : {Target{"ORVRoot", &AppDir}, Target{"ORVData", &DataDir}, Target{"ORVBackup", &BackupDir}}) {
            for (const std::string& line : *keys) {
                const auto eq = line.find('=');
                if (eq == std::string::npos || !SameText(line.substr(0, eq), t.key)) continue;
                const std::string value = line.substr(eq + 1);
                if (!value.empty()) *t.folder = IncludeTrailingDelimiter(value);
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
    if (SetupMode == kModeUpdateFromFile || (SetupMode == kModeUpdateFromInternet && rbUpdateFromFile->checked)) {
        SetupMode = kModeUpdateFromFile;
        if (!UpdateFileParam.empty()) UpdateEdit->caption = UpdateFileParam;
    }
    RunTask();
}

bool TfrmORVSetup::IsInstalled() const {
    return !AppDir.empty() && DirectoryExists(AppDir) && FileExists(IncludeTrailingDelimiter(AppDir) + "orvana.exe");
}

MsgResult TfrmORVSetup::Warning(const std::string& text, MsgIcon icon, MsgButtons buttons) {
    return ui_.MessageBox({kWarningCaption, text, icon, buttons});
}

void TfrmORVSetup::ShowError(const std::string& caption, const std::string& text) {
    ui_.MessageBox({caption, text, MsgIcon::Error, MsgButtons::Ok});
}

void TfrmORVSetup::SetTaskRadios() {
    RadioInstall->checked = SetupMode == kModeInstall;
    RadioUpdate->checked = SetupMode == kModeUpdateFromFile || SetupMode == kModeUpdateFromInternet;
    RadioUninstall->checked = SetupMode == kModeUninstall;
}

// The checks of the update page; the first that fails shows its box.
bool TfrmORVSetup::CheckUpdatePage() {
    std::string problem;
    switch (SetupMode) {
    case kModeInstall:
        break;
    case kModeUpdateFromFile:
        if (UpdateEdit->caption.empty())
            problem = "Не обрано вхідний файл, що містить пакет оновлення.";
        else if (!FileExists(UpdateEdit->caption))
            problem = Format("Файл '%s' не знайдено", {UpdateEdit->caption});
        break;
    case kModeUpdateFromInternet:
        if (cbUseProxy->checked && (edProxyAddr->caption.empty() || edProxyPort->caption.empty()))
            problem = "Не зазначено параметри проксі-сервера.";
        break;
    default:
        problem = Format("Не визначено спосіб оновлення %s.", {kApplication});
        break;
    }
    if (problem.empty()) return true;
    Warning(problem + "\n" + CannotUpdateLine(), MsgIcon::Error);
    return false;
}

void TfrmORVSetup::NextButtonClick() {
    switch (ActivePage()) {
    case kPageWelcome:
        if (SetupMode != kModeNone) SetTaskRadios();
        ShowPage(kPageChoice);
        break;
    case kPageChoice:
        if (RadioInstall->checked) {
            SetupMode = kModeInstall;
            ShowPage(kPageInstall);
            PriorButton->visible = true;
        } else if (RadioUpdate->checked) {
            if (rbUpdateFromFile->checked)
                SetupMode = kModeUpdateFromFile;
            else if (rbUpdateFromInet->checked)
                SetupMode = kModeUpdateFromInternet;
            ShowPage(kPageUpdate);
            UpdateFromClick();
            PriorButton->visible = true;
            EstimateSpace(UpdateEdit->caption, InstallPage::No);
        } else if (RadioUninstall->checked) {
            SetupMode = kModeUninstall;
            PriorButton->visible = true;
            ShowSummary();
        }
        break;
    case kPageInstall:
        ShowSummary();
        break;
    case kPageUpdate:
        if (CheckUpdatePage()) ShowSummary();
        break;
    case kPageConfirm:
        if (SetupMode == kModeInstall) {
            if (IsInstalled()) {
                const std::string question =
                    Format("%s %s вже встановлена на комп'ютері !", {kApplication, kProductTitle}) +
                    "\nВстановленна версія астосунку може бути оновлена.\n"
                    "           Продовжити встановлення застосунку ?";
                if (Warning(question, MsgIcon::Question, MsgButtons::YesNo) == MsgResult::Yes)
                    RunTask();
                else
                    ShowFinalPage(Failed::Yes);
            } else {
                RunTask();
            }
        } else if (SetupMode == kModeUpdateFromFile || SetupMode == kModeUpdateFromInternet) {
            if (!IsInstalled()) {
                Warning(Format("%s %s не встановлено на комп'ютері !", {kApplication, kProductTitle}), MsgIcon::Error);
                ShowFinalPage(Failed::Yes);
            } else {
                RunTask();
            }
        } else {
            RunTask();
        }
        break;
    case kPageProgress:
        ShowFinalPage(TaskSucceeded ? Failed::No : Failed::Yes);
        break;
    default:
        break;
    }
}

void TfrmORVSetup::PriorButtonClick() {
    switch (ActivePage()) {
    case kPageWelcome:
    case kPageChoice:
        PriorButton->visible = false;
        break;
    case kPageInstall:
    case kPageUpdate:
        ShowPage(kPageChoice);
        PriorButton->visible = false;
        break;
    case kPageConfirm:
        if (SetupMode == kModeInstall) {
            ShowPage(kPageInstall);
        } else if (SetupMode == kModeUpdateFromFile || SetupMode == kModeUpdateFromInternet) {
            ShowPage(kPageUpdate);
        } else if (SetupMode == kModeUninstall) {
            ShowPage(kPageChoice);
            PriorButton->visible = false;
        }
        break;
    default:
        break;
    }
}

void TfrmORVSetup::UpdateFromClick() {
    if (Initializing) return;
    if (rbUpdateFromFile->checked)
        SetupMode = kModeUpdateFromFile;
    else if (rbUpdateFromInet->checked)
        SetupMode = kModeUpdateFromInternet;
    const bool fromFile = SetupMode == kModeUpdateFromFile;
    const bool fromInet = SetupMode == kModeUpdateFromInternet;
    UpdateEdit->enabled = UpdateButton->enabled = fromFile;
    cbUseProxy->enabled = cbKeepAlive->enabled = fromInet;
    for (Control* c : {edProxyAddr, edProxyPort, edUserName, edUserPassword}) c->enabled = fromInet && cbUseProxy->checked;
}

void TfrmORVSetup::DestinationDirChange(Control& sender) {
    if (&sender == PathEdit) {
        AppDir = sender.caption;
        BackupDir = IncludeTrailingDelimiter(sender.caption) + "Backup";
    } else if (&sender == DataPathEdit) {
        DataDir = sender.caption;
    }
}

void TfrmORVSetup::DestinationDirValidate(Control& sender, std::string& value) {
    if (value.empty()) {
        value = sender.caption;
        return;
    }
    if (DirectoryExists(value)) return;
    if (ForceDirectories(value)) {
        // Only the probe's own last level goes; parents created for it stay.
        std::error_code ec;
        fs::remove(fs::path(value), ec);
    } else {
        value = sender.caption;
    }
}

void TfrmORVSetup::BrowseButtonClick(Control& sender) {
    Control& field = &sender == BrowseButton ? *PathEdit : *DataPathEdit;
    const std::string current = field.caption;
    std::string prompt = "Оберіть теку.";
    if (!current.empty()) prompt += "\nПоточна обрана тека: " + current;
    if (auto chosen = ui_.SelectFolder(prompt, current)) {
        SetText(field, *chosen);
        EstimateSpace(*chosen, InstallPage::Yes);
    }
}

void TfrmORVSetup::cbAllUsersPropertiesChange() {
    const std::string local = GetSpecialFolder(CSIDL_LOCAL_APPDATA);
    const std::string common = GetSpecialFolder(CSIDL_COMMON_APPDATA);
    const std::string& from = cbAllUsers->checked ? local : common;
    const std::string& to = cbAllUsers->checked ? common : local;
    if (from.empty()) return;
    for (Control* field : {PathEdit, DataPathEdit}) {
        if (field->caption.find(from) != std::string::npos)
            SetText(*field, ReplaceFirstIgnoringCase(field->caption, from, to));
    }
}

void TfrmORVSetup::UpdateButtonClick() {
    const std::string initial = FileExists(UpdateEdit->caption)
                                    ? UpdateEdit->caption
                                    : IncludeTrailingDelimiter(fs::path(exePath_).parent_path().string()) + "orvana.inst";
    if (auto chosen = ui_.OpenFile(kOpenDialogFilter, initial)) SetText(*UpdateEdit, *chosen);
}

void TfrmORVSetup::UpdateEditChange() {
    if (FileExists(UpdateEdit->caption)) EstimateSpace(UpdateEdit->caption, InstallPage::No);
}

void TfrmORVSetup::UpdateEditPropertiesValidate(std::string& value) {
    if (!value.empty() && !FileExists(value)) value = UpdateEdit->caption;
}

void TfrmORVSetup::CancelButtonClick() {
    if (!TaskRunning) {
        Close();
        return;
    }
    TaskPaused = true;
    ui_.ProcessMessages();
    if (Warning("Ви дійсно маєте на меті припинити виконання завдання ?", MsgIcon::Question, MsgButtons::YesNo) ==
        MsgResult::Yes) {
        OfferExit();
        TaskRunning = false;
        if (closeOnStop_) closeAfterTask_ = true;
    }
    closeOnStop_ = false;
    TaskPaused = false;
    ui_.ProcessMessages();
}

// A close while a task runs must not destroy the form under the running
// procedure: it asks the Cancel question, and a confirmed stop closes the
// wizard once the task has returned.
void TfrmORVSetup::Close() {
    if (closed_) return;
    if (inTask_) {
        // The question may already be on screen (its box runs the message
        // loop): its answer decides, and a Yes then closes the wizard too.
        if (TaskPaused) {
            closeOnStop_ = true;
            return;
        }
        if (TaskRunning) CancelButtonClick();
        if (!TaskRunning) closeAfterTask_ = true;
        return;
    }
    FormClose();
    closed_ = true;
    ui_.Close();
}

// A procedure that makes way for a newer wizard has ended its task; the
// wizard closes once the runner has returned, without asking.
void TfrmORVSetup::CloseWizard() {
    if (inTask_)
        closeAfterTask_ = true;
    else
        Close();
}

void TfrmORVSetup::FormClose() {
    if (SetupMode != kModeUninstall && TaskSucceeded) SaveSettings();
}

void TfrmORVSetup::FormDestroy() {
    for (const std::string& line : PendingReplacements) {
        const auto at = line.find("@@");
        if (at == std::string::npos) continue;
        const std::string target = line.substr(0, at);
        const std::string temporary = line.substr(at + 2);
        if (FileExists(target) && FileExists(temporary)) procedures_.StartSelfReplacement({temporary, target});
    }
    PendingReplacements.clear();
    // Only an uninstall that really ran, and ran to its end, may take the
    // wizard and the emptied folders with it. Merely choosing it leaves
    // everything in place, and after a failed or cancelled removal the user
    // keeps the wizard to try again.
    if (SetupMode == kModeUninstall && uninstallRan_ && TaskSucceeded) {
        if (procedures_.IsRunFromAppDir(AppDir)) procedures_.StartSelfReplacement({exePath_});
        procedures_.RemoveAppFolder(AppDir);
    }
    UninstallItems.clear();
    WritableFolders.clear();
}

// ---- Task runner and protocol ----

void TfrmORVSetup::RunTask() {
    PriorButton->visible = false;
    NextButton->visible = true;
    ProtocolMemo->lines.clear();
    ShowPage(kPageProgress);
    TaskRunning = true;
    NextButton->enabled = false;
    inTask_ = true;

    struct Guard {
        TfrmORVSetup& f;
        ~Guard() {
            f.NextButton->isDefault = true;
            f.CancelButton->isDefault = false;
            f.NextButton->enabled = true;
            // Once the runner has returned no task runs, whatever the
            // procedure left behind; otherwise Cancel would keep asking.
            f.TaskRunning = false;
            f.TaskPaused = false;
            f.inTask_ = false;
        }
    };

    try {
        Guard guard{*this};
        UninstallItems.clear();
        switch (SetupMode) {
        case kModeNone:
            ShowFinalPage(Failed::No);
            break;
        case kModeInstall: {
            Label26->caption = Format("Протокол встановлення застосунку %s:", {kProductTitle});
            std::string file = Format("%s%s.inst", {IncludeTrailingDelimiter(fs::path(exePath_).parent_path().string()), "orvana"});
            if (!FileExists(file)) file.clear();
            TaskSucceeded = procedures_.InstallUpdate(*this, file, InstallFlag::Install);
            if (TaskSucceeded) {
                procedures_.WriteUninstallRecord(*this);
            } else if (!file.empty()) {
                procedures_.RemoveInstalledItems(*this);
                TaskSucceeded = false;
            }
            break;
        }
        case kModeUpdateFromFile:
        case kModeUpdateFromInternet:
            Label26->caption = Format("Протокол оновлення застосунку %s:", {kProductTitle});
            TaskSucceeded = procedures_.InstallUpdate(*this, UpdateEdit->caption, InstallFlag::Update);
            break;
        case kModeUninstall: {
            Label26->caption = Format("Протокол вилучення застосунку %s:", {kProductTitle});
            const fs::path exe(exePath_);
            const std::string recordName = fs::path(exe.filename()).replace_extension(".uninst").string();
            std::string record = IncludeTrailingDelimiter(AppDir) + recordName;
            if (AppDir.empty() || !FileExists(record)) record = fs::path(exe).replace_extension(".uninst").string();
            uninstallRan_ = true;
            procedures_.UninstallFromRecord(*this, record);
            break;
        }
        default:
            break;
        }
    } catch (const std::exception& e) {
        // An error that escapes the procedures is shown as the platform
        // shows any unhandled error, and the wizard stays usable.
        ShowError(Caption, e.what());
    }

    if (closeAfterTask_) {
        closeAfterTask_ = false;
        Close();
    }
}

void TfrmORVSetup::ShowFinalPage(Failed failed) {
    ShowPage(kPageFinal);
    PriorButton->visible = false;
    NextButton->visible = false;
    OfferExit();

    const char* success = nullptr;
    const char* failure = nullptr;
    switch (SetupMode) {
    case kModeInstall: success = "встановлений"; failure = "встановлено"; break;
    case kModeUpdateFromFile:
    case kModeUpdateFromInternet: success = "оновлений"; failure = "оновлено"; break;
    case kModeUninstall: success = "вилучений"; failure = "вилучено"; break;
    default:
        Label11->caption.clear();
        return;
    }
    Label11->caption = failed == Failed::No
                           ? Format("%s %s %s на Вашому комп'ютері", {kApplication, kProductTitle, success})
                           : Format("%s %s не %s", {kApplication, kProductTitle, failure});
}

void TfrmORVSetup::OfferExit() {
    NextButton->isDefault = false;
    CancelButton->isDefault = true;
    CancelButton->caption = kExitCaption;
}

void TfrmORVSetup::AddProtocol(const std::string& text, Append append) {
    auto& lines = ProtocolMemo->lines;
    if (append == Append::Yes && !lines.empty())
        lines.back() += " " + text;
    else if (lines.empty() || lines.back() != text)
        lines.push_back(text);

    // Scroll only when the last line has left the visible area.
    const MemoMetrics m = ui_.Metrics(*ProtocolMemo);
    if (m.lines - 1 >= m.firstVisible + m.visibleLines) ui_.ScrollMemo(*ProtocolMemo, m.lines - 1);
    ui_.ProcessMessages();
}

void TfrmORVSetup::AddProtocolFmt(std::string_view format, std::initializer_list<FmtArg> args) {
    AddProtocol(Format(format, args), Append::No);
}

int TfrmORVSetup::ProtocolLineCount() const { return static_cast<int>(ProtocolMemo->lines.size()); }

void TfrmORVSetup::WaitWhilePaused() {
    while (TaskPaused) ui_.ProcessMessages();
}

bool TfrmORVSetup::CheckFolderWritable(const std::string& folder) {
    for (const std::string& known : WritableFolders)
        if (SameText(known, folder)) return true;
    if (!CanWriteFolder(folder)) return false;
    WritableFolders.push_back(folder);
    return true;
}

std::string TfrmORVSetup::DataErrorText(std::uint8_t mode) const {
    constexpr const char* kText = "Помилка %s даних при %s";
    switch (mode) {
    case kModeInstall: return Format(kText, {"читання", "встановленні застосунку"});
    case kModeUpdateFromFile: return Format(kText, {"читання", "оновленні застосунку"});
    case kModeUpdateFromInternet: return Format(kText, {"отримання", "оновленні з Інтернет"});
    default: return {};
    }
}

bool TfrmORVSetup::OptionChecked(std::string_view controlName) const {
    const Control* c = Find(controlName);
    return c && c->checked;
}

std::string TfrmORVSetup::OptionText(std::string_view controlName) const {
    const Control* c = Find(controlName);
    return c ? c->caption : std::string();
}

void TfrmORVSetup::ShowTransferProgress(bool visible) { SetupProgress->visible = ProgressLabel->visible = visible; }

void TfrmORVSetup::ProgressWorkBegin(std::int64_t expected) {
    SetupProgress->position = 0;
    SetupProgress->maximum = expected;
    ui_.ProcessMessages();
}

void TfrmORVSetup::ProgressWork(std::int64_t done) {
    SetupProgress->position = done;
    ui_.ProcessMessages();
}

void TfrmORVSetup::ProgressWorkEnd() {
    // A full bar stays visible for a moment after each transfer.
    ui_.SleepMs(500);
    SetupProgress->position = 0;
    ui_.ProcessMessages();
}

void TfrmORVSetup::ProgressPackage(const std::string& name) { ProgressLabel->caption = name; }

void TfrmORVSetup::AddUninstallItem(std::uint8_t placeType, std::uint32_t regKeyHandle, const std::string& nameRoot,
                                    const std::string& nameValue) {
    UninstallItems.push_back({placeType, regKeyHandle, nameRoot, nameValue});
}

}  // namespace orv
