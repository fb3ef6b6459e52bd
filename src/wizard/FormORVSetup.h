#pragma once
// The wizard form: eight pages, the three buttons, every control whose value
// a task reads, and all task state. It is toolkit-free: a view renders the
// controls by name, forwards the user's actions to their handlers and
// implements Ui for message boxes, dialogs and the message loop.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "task/Task.h"
#include "wizard/Control.h"
#include "wizard/DiskSpace.h"
#include "wizard/Startup.h"
#include "wizard/TaskRunner.h"
#include "wizard/TaskServices.h"
#include "wizard/Ui.h"

namespace orv {

enum class InstallPage { No, Yes };
// Whether a task failed; Partly: it ran to its end with errors.
enum class Failed { No, Partly, Yes };

// The first word of the verdicts and of many page texts.
inline constexpr const char* kApplication = "Застосунок";

// The application's title; the form's caption copies it.
inline constexpr const char* kApplicationTitle = "Встановлення/Оновлення/Вилучення : «Orvana»";

// Page indices of PageControl.
enum : int {
    kPageWelcome = 0,
    kPageChoice = 1,
    kPageInstall = 2,
    kPageUpdate = 3,
    kPageUninstall = 4,  // never shown
    kPageConfirm = 5,
    kPageProgress = 6,
    kPageFinal = 7,
};

// What the form shows of a task: one row per task, so that a new task
// names its texts and its page in one place.
struct ModeRow {
    // The task's word: its radio button, its page title and the summary's
    // first line say "<task> застосунку «Orvana»".
    const char* task;
    // The verdict's word after a good end, and after any other end.
    const char* succeeded;
    const char* notDone;
    // The page that asks for the task's details; "< Назад" on the
    // confirmation page goes back to it.
    int detailsPage;
};

// "Застосунок «Orvana» не встановлено на комп'ютері !": an update finds
// nothing to update, in the window and in a run from the command line.
std::string NotInstalledText();

// The row of a task; null for SetupMode::None.
const ModeRow* RowOf(SetupMode mode);
// "<task> застосунку «Orvana»".
std::string TaskTitle(const ModeRow& row);

// The filter of the package-set file dialog.
inline constexpr const char* kOpenDialogFilter = "Файл установки (*.inst)|*.inst|Все файлы (*.*)|*.*";

// Where an update takes its package set from, as the update page's two
// radio buttons show it. None until the user or the settings file chose.
enum class UpdateSource { None, File, Internet };

// The choices the form keeps once: the task, its folders and the update's
// source. The proxy and the other options live in their controls alone,
// which the task's input reads directly.
struct WizardState {
    // The task chosen on the pages (or given on the command line).
    SetupMode mode = SetupMode::None;
    std::string appDir;
    std::string dataDir;
    std::string backupDir;
    UpdateSource updateSource = UpdateSource::None;
};

class TfrmORVSetup {
public:
    // services: the procedures and system questions (fakes in tests). run:
    // how this run was asked for. The executable path names the wizard's
    // own file (its folder holds "orvana.inst", its name gives the uninstall
    // record's name); empty selects the running program.
    TfrmORVSetup(Ui& ui, TaskServices services, RunChoice run = {}, std::string executablePath = {});
    ~TfrmORVSetup();  // FormDestroy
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
    // The page flow (PageFlow.cpp):
    void NextButtonClick();
    void PriorButtonClick();
    void CancelButtonClick();
    void UpdateFromClick();
    // Chooses the update source and draws it into its radio buttons.
    void ShowUpdateSource(UpdateSource source);
    // The folder and file fields (FolderFields.cpp):
    void BrowseButtonClick(Control& sender);
    void DestinationDirChange(Control& sender);
    void DestinationDirValidate(Control& sender, std::string& value);
    void cbAllUsersPropertiesChange();
    void UpdateButtonClick();
    void UpdateEditChange();
    void UpdateEditPropertiesValidate(std::string& value);

    // Start-up steps run from posted messages.
    void InitWizard();
    void AutoRun();
    // The database and the backups go below variableDir (the application
    // folder itself unless given).
    void ProposeFolders(const std::string& appDir, const std::string& variableDir = {});
    void ReadInstalledFolders();
    bool IsInstalled() const;

    // Runs the chosen task (TaskRunner.cpp) and shows the final page.
    void RunTask() { Task.Run(); }
    void ShowFinalPage(Failed failed);
    // Makes "Вихід" the default button, as after a task that ended normally.
    void OfferExit();
    // How the run ended, for the program's exit code.
    ExitCode Outcome() const;
    // What the chosen task is given, read from the pages.
    TaskInput BuildTaskInput() const;
    // The proxy of the update page: none unless "use a proxy" is checked
    // and an address is given. An unattended run never has one, since the
    // settings file does not keep the proxy fields.
    std::optional<ProxySettings> PageProxy() const;

    // Settings file (Settings.cpp).
    void LoadSettings();
    void SaveSettings();
    // Summary and disk-space estimate (Summary.cpp).
    void ShowSummary();
    void EstimateSpace(const std::string& name, InstallPage installPage);

    Ui& ui() const { return ui_; }
    const std::string& ExecutablePath() const { return exePath_; }
    const RunChoice& Run() const { return run_; }

    // Components, in creation order of their kind (all are also in Controls()).
    Control* PageControl = nullptr;
    Control* welcomePage = nullptr;
    Control* choicePage = nullptr;
    Control* folderPage = nullptr;
    Control* updatePage = nullptr;
    Control* uninstallPage = nullptr;
    Control* confirmPage = nullptr;
    Control* progressPage = nullptr;
    Control* finalPage = nullptr;
    Control* welcomeText = nullptr;
    Control* RadioInstall = nullptr;
    Control* RadioUpdate = nullptr;
    Control* RadioUninstall = nullptr;
    Control* installTitle = nullptr;
    Control* appFolderLabel = nullptr;
    Control* PathEdit = nullptr;
    Control* BrowseButton = nullptr;
    Control* dataFolderLabel = nullptr;
    Control* DataPathEdit = nullptr;
    Control* DataBrowseButton = nullptr;
    Control* cbMakeLinksOnDesktop = nullptr;
    Control* cbAllUsers = nullptr;
    Control* spaceNeededLabel = nullptr;
    Control* freeSpaceLabel = nullptr;
    Control* updateTitle = nullptr;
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
    Control* uninstallTitle = nullptr;
    Control* AcceptMemo = nullptr;
    Control* protocolTitle = nullptr;
    Control* ProtocolMemo = nullptr;
    Control* ProgressLabel = nullptr;
    Control* SetupProgress = nullptr;
    // The bytes of the whole task done and the rate, below the bar.
    Control* ProgressBytes = nullptr;
    Control* verdictLabel = nullptr;
    Control* PriorButton = nullptr;
    Control* NextButton = nullptr;
    Control* CancelButton = nullptr;

    // Fields.
    bool Initializing = false;
    std::string WizardVersion;
    // What the pages have chosen so far; the summary, the space estimate
    // and the task's input read it, never the controls that show it.
    WizardState state;
    // The bytes the update from the chosen file would place; none until a
    // set has been read, and for the Internet, whose set is read by the task.
    std::optional<std::uint64_t> UpdateSizeEstimate;

    // The window caption.
    std::string Caption;

    // The runner of the confirmed task: its flags, lists and protocol.
    TaskRunner Task{*this};

private:
    friend class TaskRunner;

    PlannedSizes plannedSizes_;

    Control* Add(std::string name, ControlKind kind, int page, std::string caption = {});
    void CreateControls();
    void AfterConstruction();
    void FormCreate();
    void FormClose();
    void FormDestroy();
    // Hands each pending replacement to the helper that finishes it once
    // the wizard has ended; one that cannot be handed over is said.
    void StartPendingReplacements();
    void SetTaskRadios();
    // The bytes an installation from the set it would use would place;
    // none when that set is not a file here (it comes from the server).
    std::optional<std::uint64_t> InstallSize();
    // Reads the update source back from its radio buttons after a click or
    // the settings file.
    void TakeUpdateSourceFromRadios();
    bool CheckUpdatePage();
    std::string ReinstallQuestion() const;
    MsgResult Warning(const std::string& text, MsgIcon icon, MsgButtons buttons = MsgButtons::Ok);

    Ui& ui_;
    TaskServices services_;
    RunChoice run_;
    std::string exePath_;
    std::vector<std::unique_ptr<Control>> storage_;
    std::vector<Control*> controls_;
    // Controls that no task reads but the start fills: the pictures that
    // copy another page's picture, and the footers that show the wizard's
    // name and version.
    Control* welcomeImage_ = nullptr;
    Control* finalImage_ = nullptr;
    Control* choiceHeaderImage_ = nullptr;
    std::vector<Control*> sharedHeaderImages_;
    std::vector<Control*> footerLabels_;
    bool closed_ = false;
    // A replacement could not be handed to its helper: the newer file was
    // never put in place, and the run did not fully succeed.
    bool replacementFailed_ = false;
};

}  // namespace orv
