#pragma once
// The wizard form: eight pages, the three buttons, every control whose value
// a task reads, and all task state. It is toolkit-free: a view renders the
// controls by name, forwards the user's actions to their handlers and
// implements Ui for message boxes, dialogs and the message loop.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Procedures.h"
#include "engine/SetupMode.h"
#include "engine/TaskHost.h"
#include "wizard/Control.h"
#include "wizard/Ui.h"

namespace orv {

enum class InstallPage { No, Yes };

// The application's title; the form's caption copies it.
inline constexpr const char* kApplicationTitle = "Встановлення/Оновлення/Вилучення : «Orvana»";

// Page indices of PageControl.
enum : int {
    kPageWelcome = 0,   // Sheet1
    kPageChoice = 1,    // Sheet2
    kPageInstall = 2,   // Sheet3
    kPageUpdate = 3,    // Sheet4
    kPageUninstall = 4, // Sheet5, never shown
    kPageConfirm = 5,   // Sheet6
    kPageProgress = 6,  // Sheet7
    kPageFinal = 7,     // Sheet8
};

// The filter of the package-set file dialog.
inline constexpr const char* kOpenDialogFilter = "Файл установки (*.inst)|*.inst|Все файлы (*.*)|*.*";

class TfrmORVSetup : public TaskHost {
public:
    // procedures: the task procedures; null selects the built-in defaults.
    // The executable path names the wizard's own file (its folder holds
    // "orvana.inst", its name gives the uninstall record's name); empty
    // selects the running program.
    explicit TfrmORVSetup(Ui& ui, Procedures* procedures = nullptr, std::string executablePath = {});
    ~TfrmORVSetup() override;  // FormDestroy
    TfrmORVSetup(const TfrmORVSetup&) = delete;
    TfrmORVSetup& operator=(const TfrmORVSetup&) = delete;

    // Controls in creation order (the settings file walks them in this order).
    const std::vector<Control*>& Controls() const { return controls_; }
    Control* Find(std::string_view name) const;  // case-insensitive; null when none
    Control& C(std::string_view name) const;     // throws std::out_of_range when none

    int ActivePage() const { return PageControl->pageIndex; }
    void ShowPage(int index);
    // Sets an edit's text as the program does: its change handler, when
    // attached, runs if the text differs.
    void SetText(Control& edit, const std::string& text);

    // The view calls FormShow once the window is on screen, and Close when
    // the user closes the window (or another wizard asks it to close).
    void FormShow();
    void Close();
    bool Closed() const { return closed_; }

    // Event handlers (also attached to the controls' onChange/onValidate).
    void NextButtonClick();
    void PriorButtonClick();
    void CancelButtonClick();
    void BrowseButtonClick(Control& sender);
    void DestinationDirChange(Control& sender);
    void DestinationDirValidate(Control& sender, std::string& value);
    void cbAllUsersPropertiesChange();
    void UpdateFromClick();
    void UpdateButtonClick();
    void UpdateEditChange();
    void UpdateEditPropertiesValidate(std::string& value);

    // Start-up steps run from posted messages.
    void InitWizard();
    void AutoRun();
    void ReadInstalledFolders();
    bool IsInstalled() const;

    // Task runner and final page.
    void RunTask();
    void ShowFinalPage(Failed failed) override;

    // Settings file (Settings.cpp).
    void LoadSettings();
    void SaveSettings();
    // Summary and disk-space estimate (Summary.cpp).
    void ShowSummary();
    void EstimateSpace(const std::string& name, InstallPage installPage);

    // TaskHost.
    void AddProtocol(const std::string& text, Append append = Append::No) override;
    void AddProtocolFmt(std::string_view format, std::initializer_list<FmtArg> args) override;
    int ProtocolLineCount() const override;
    void WaitWhilePaused() override;
    bool IsTaskPaused() const override { return TaskPaused; }
    bool IsTaskRunning() const override { return TaskRunning; }
    void SetTaskRunning(bool running) override { TaskRunning = running; }
    void SetTaskSucceeded(bool succeeded) override { TaskSucceeded = succeeded; }
    void ShowError(const std::string& caption, const std::string& text) override;
    void OfferExit() override;
    bool CheckFolderWritable(const std::string& folder) override;
    std::string DataErrorText(std::uint8_t mode) const override;
    TaskFolders Folders() const override { return {AppDir, DataDir, BackupDir}; }
    void SetBackupFolder(const std::string& folder) override { BackupDir = folder; }
    std::string Version() const override { return WizardVersion; }
    bool OptionChecked(std::string_view controlName) const override;
    std::string OptionText(std::string_view controlName) const override;
    void ShowTransferProgress(bool visible) override;
    void ProgressWorkBegin(std::int64_t expected) override;
    void ProgressWork(std::int64_t done) override;
    void ProgressWorkEnd() override;
    void ProgressPackage(const std::string& name) override;
    void AddUninstallItem(std::uint8_t placeType, std::uint32_t regKeyHandle,
                          const std::string& nameRoot, const std::string& nameValue) override;
    std::vector<TSetupProtocol>& UninstallItemList() override { return UninstallItems; }
    std::vector<std::string>& PendingReplacementList() override { return PendingReplacements; }
    void SaveWizardSettings() override { SaveSettings(); }
    void CloseWizard() override;

    Ui& ui() const { return ui_; }
    const std::string& ExecutablePath() const { return exePath_; }
    // True once the uninstall task has really run in this run of the wizard;
    // only then may the wizard delete its own file when it ends.
    bool UninstallRan() const { return uninstallRan_; }

    // Components, in creation order of their kind (all are also in Controls()).
    Control* PageControl = nullptr;
    Control* Sheet1 = nullptr;
    Control* Sheet2 = nullptr;
    Control* Sheet3 = nullptr;
    Control* Sheet4 = nullptr;
    Control* Sheet5 = nullptr;
    Control* Sheet6 = nullptr;
    Control* Sheet7 = nullptr;
    Control* Sheet8 = nullptr;
    Control* Label2 = nullptr;
    Control* RadioInstall = nullptr;
    Control* RadioUpdate = nullptr;
    Control* RadioUninstall = nullptr;
    Control* Label6 = nullptr;
    Control* Label14 = nullptr;
    Control* PathEdit = nullptr;
    Control* BrowseButton = nullptr;
    Control* Label34 = nullptr;
    Control* DataPathEdit = nullptr;
    Control* DataBrowseButton = nullptr;
    Control* cbMakeLinksOnDesktop = nullptr;
    Control* cbAllUsers = nullptr;
    Control* Label21 = nullptr;
    Control* Label22 = nullptr;
    Control* Label7 = nullptr;
    Control* rbUpdateFromFile = nullptr;
    Control* UpdateEdit = nullptr;
    Control* UpdateButton = nullptr;
    Control* rbUpdateFromInet = nullptr;
    Control* cbUseProxy = nullptr;
    Control* edProxyAddr = nullptr;
    Control* edProxyPort = nullptr;
    Control* edUserName = nullptr;
    Control* edUserPassword = nullptr;
    Control* cbKeepAlive = nullptr;
    Control* cbSaveUpdPack = nullptr;
    Control* Label24 = nullptr;
    Control* AcceptMemo = nullptr;
    Control* Label26 = nullptr;
    Control* ProtocolMemo = nullptr;
    Control* ProgressLabel = nullptr;
    Control* SetupProgress = nullptr;
    Control* Label11 = nullptr;
    Control* PriorButton = nullptr;
    Control* NextButton = nullptr;
    Control* CancelButton = nullptr;

    // Fields.
    bool Initializing = false;
    std::string WizardVersion;
    bool TaskSucceeded = false;
    bool TaskRunning = false;
    bool TaskPaused = false;
    std::vector<std::string> WritableFolders;
    std::vector<TSetupProtocol> UninstallItems;
    std::vector<std::string> PendingReplacements;
    std::int32_t UpdateSizeEstimate = 0;
    std::string AppDir;
    std::string DataDir;
    std::string BackupDir;

    // The window caption.
    std::string Caption;

private:
    Control* Add(std::string name, ControlKind kind, int page, std::string caption = {});
    void CreateControls();
    void AfterConstruction();
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void AttachChangeHandlers();
    void SetTaskRadios();
    bool CheckUpdatePage();
    MsgResult Warning(const std::string& text, MsgIcon icon, MsgButtons buttons = MsgButtons::Ok);

    Ui& ui_;
    std::unique_ptr<Procedures> ownProcedures_;
    Procedures& procedures_;
    std::string exePath_;
    std::vector<std::unique_ptr<Control>> storage_;
    std::vector<Control*> controls_;
    bool closed_ = false;
    bool inTask_ = false;         // inside RunTask
    bool closeAfterTask_ = false; // a close was asked for while a task ran
    bool closeOnStop_ = false;    // a close came while the Cancel question was on screen
    bool uninstallRan_ = false;
};

}  // namespace orv
