// The page flow: what "Далі >" and "< Назад" do on each page, the checks of
// the update page and the task radios.
#include "wizard/FormORVSetup.h"

#include "net/ProxySettings.h"
#include "packages/PackageSet.h"
#include "packages/VersionKey.h"
#include "platform/FileSystem.h"
#include "task/PackageKind.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

// "X": the second line of every refusal on the update page.
std::string CannotUpdateLine() {
    return Format("%s %s не можє бути оновлений.", {kApplication, kProductTitle});
}

}  // namespace

std::string NotInstalledText() {
    return Format("%s %s не встановлено на комп'ютері !", {kApplication, kProductTitle});
}

// The question before an installation over an installed copy. Beside the
// words every such question has, it says what the installation will do:
// which version it finds and which the set puts in its place, an older one
// named as such, and that the tables the set replaces are copied first.
// What cannot be known before the task (the set comes from the server, the
// program has no version table) is left out.
std::string TfrmORVSetup::ReinstallQuestion() const {
    const auto inFolder = [](const std::string& folder, const std::string& name) {
        return platform::PathText(platform::Utf8Path(folder) / platform::Utf8Path(name));
    };
    const VersionKey installed = FileVersionKey(inFolder(state.appDir, "orvana.exe"));
    std::optional<VersionKey> delivered;
    std::int64_t tables = 0;
    const std::string setPath = run_.packageFile.empty() ? PackageSetBesideWizard(exePath_) : run_.packageFile;
    TORVPackages set;
    if (FileExists(setPath) && set.LoadFromFile(setPath)) {
        for (std::size_t i = 0; i < set.Count(); ++i) {
            const TORVPackage& package = set[i];
            if (KindOf(package.Record) == PackageKind::MainExecutable)
                delivered = VersionKey{package.Version(), package.Build()};
            if (KindOf(package.Record) == PackageKind::Database && FileExists(inFolder(state.dataDir, package.Name())))
                ++tables;
        }
    }
    std::string question = Format("%s %s вже встановлена на комп'ютері !", {kApplication, kProductTitle}) +
                           "\nВстановленна версія астосунку може бути оновлена.";
    if (!VersionText(installed).empty())
        question += Format("\nВстановлена версія застосунку: %s", {VersionText(installed)});
    if (delivered && !VersionText(*delivered).empty()) {
        question += Format("\nВерсія застосунку у пакеті встановлення: %s", {VersionText(*delivered)});
        if (!VersionText(installed).empty() && *delivered < installed) question += " (старіша за встановлену)";
    }
    if (tables > 0)
        question += Format("\nНаявні таблиці бази даних (%d) буде збережено у теці резервних копій '%s' "
                           "і замінено таблицями з пакету встановлення.",
                           {tables, state.backupDir});
    return question + "\n           Продовжити встановлення застосунку ?";
}

// Draws the chosen task into the choice page's radio buttons. Both update modes share RadioUpdate,
// so the radios alone can't tell a file update from an Internet one; that distinction lives in
// state.mode and state.updateSource. SetupMode::None clears all three.
void TfrmORVSetup::SetTaskRadios() {
    RadioInstall->checked = state.mode == SetupMode::Install;
    RadioUpdate->checked = state.mode == SetupMode::UpdateFromFile || state.mode == SetupMode::UpdateFromInternet;
    RadioUninstall->checked = state.mode == SetupMode::Uninstall;
}

// The checks of the update page; the first that fails shows its box.
bool TfrmORVSetup::CheckUpdatePage() {
    std::string problem;
    switch (state.mode) {
        case SetupMode::Install: break;
        case SetupMode::UpdateFromFile:
            if (UpdateEdit->caption.empty())
                problem = "Не обрано вхідний файл, що містить пакет оновлення.";
            else if (!FileExists(UpdateEdit->caption))
                problem = Format("Файл '%s' не знайдено", {UpdateEdit->caption});
            break;
        case SetupMode::UpdateFromInternet:
            if (cbUseProxy->checked && (edProxyAddr->caption.empty() || edProxyPort->caption.empty())) {
                problem = "Не зазначено параметри проксі-сервера.";
                break;
            }
            // The proxy is checked here rather than when the transfer starts,
            // so that the user can mend it while still on the page.
            if (const auto proxy = PageProxy()) {
                switch (CheckProxy(*proxy)) {
                    case ProxyFault::Host:
                        problem = Format(kProxyHostRefused, {proxy->host});
                        break;
                    case ProxyFault::Port:
                        problem = Format(kProxyPortRefused, {edProxyPort->caption});
                        break;
                    case ProxyFault::None: break;
                }
            }
            break;
        default: problem = Format("Не визначено спосіб оновлення %s.", {kApplication}); break;
    }
    if (problem.empty()) return true;
    Warning(problem + "\n" + CannotUpdateLine(), MsgIcon::Error);
    return false;
}

void TfrmORVSetup::NextButtonClick() {
    switch (ActivePage()) {
        case kPageWelcome:
            if (state.mode != SetupMode::None) SetTaskRadios();
            ShowPage(kPageChoice);
            break;
        case kPageChoice:
            if (RadioInstall->checked) {
                state.mode = SetupMode::Install;
                ShowPage(kPageInstall);
                PriorButton->visible = true;
            } else if (RadioUpdate->checked) {
                if (state.updateSource == UpdateSource::File)
                    state.mode = SetupMode::UpdateFromFile;
                else if (state.updateSource == UpdateSource::Internet)
                    state.mode = SetupMode::UpdateFromInternet;
                ShowPage(kPageUpdate);
                UpdateFromClick();
                PriorButton->visible = true;
                EstimateSpace(UpdateEdit->caption, InstallPage::No);
            } else if (RadioUninstall->checked) {
                state.mode = SetupMode::Uninstall;
                PriorButton->visible = true;
                ShowSummary();
            }
            break;
        case kPageInstall: ShowSummary(); break;
        case kPageUpdate:
            if (CheckUpdatePage()) ShowSummary();
            break;
        case kPageConfirm:
            if (state.mode == SetupMode::Install) {
                if (IsInstalled()) {
                    if (Warning(ReinstallQuestion(), MsgIcon::Question, MsgButtons::YesNo) == MsgResult::Yes)
                        RunTask();
                    else
                        ShowFinalPage(Failed::Yes);
                } else {
                    RunTask();
                }
            } else if (state.mode == SetupMode::UpdateFromFile || state.mode == SetupMode::UpdateFromInternet) {
                if (!IsInstalled()) {
                    Warning(NotInstalledText(), MsgIcon::Error);
                    ShowFinalPage(Failed::Yes);
                } else {
                    RunTask();
                }
            } else {
                RunTask();
            }
            break;
        case kPageProgress:
            ShowFinalPage(!Task.TaskSucceeded()           ? Failed::Yes
                          : Task.LastResult()->withErrors ? Failed::Partly
                                                          : Failed::No);
            break;
        default: break;
    }
}

void TfrmORVSetup::PriorButtonClick() {
    switch (ActivePage()) {
        case kPageWelcome:
        case kPageChoice: PriorButton->visible = false; break;
        case kPageInstall:
        case kPageUpdate:
            // state.mode is kept here; the next press of NextButton on the choice page works from
            // the radios again.
            ShowPage(kPageChoice);
            PriorButton->visible = false;
            break;
        case kPageConfirm:
            // With no task there is no row, and the button does nothing.
            if (const ModeRow* row = RowOf(state.mode)) {
                ShowPage(row->detailsPage);
                // A task without a page of its own returns to the choice page,
                // which has nothing before it to go back to.
                if (row->detailsPage == kPageChoice) PriorButton->visible = false;
            }
            break;
        default: break;
    }
}

void TfrmORVSetup::UpdateFromClick() {
    // The radio buttons hold what the user clicked. The update source
    // follows them at once; the task follows only once the form is filled.
    TakeUpdateSourceFromRadios();
    // While the form is being filled, a change of the radios must not replace the task already set
    // or touch the enabled flags.
    if (Initializing) return;
    if (state.updateSource == UpdateSource::File)
        state.mode = SetupMode::UpdateFromFile;
    else if (state.updateSource == UpdateSource::Internet)
        state.mode = SetupMode::UpdateFromInternet;
    const bool fromFile = state.mode == SetupMode::UpdateFromFile;
    const bool fromInet = state.mode == SetupMode::UpdateFromInternet;
    UpdateEdit->enabled = UpdateButton->enabled = fromFile;
    cbUseProxy->enabled = cbKeepAlive->enabled = fromInet;
    // The proxy fields need both conditions: for an Internet update with cbUseProxy unchecked, the
    // check box itself is enabled but these four stay disabled.
    for (Control* c : {edProxyAddr, edProxyPort, edUserName, edUserPassword})
        c->enabled = fromInet && cbUseProxy->checked;
}

// The reverse of TakeUpdateSourceFromRadios. It leaves state.mode and the enabled flags alone;
// UpdateFromClick is what brings those into step.
void TfrmORVSetup::ShowUpdateSource(UpdateSource source) {
    state.updateSource = source;
    rbUpdateFromFile->checked = source == UpdateSource::File;
    rbUpdateFromInet->checked = source == UpdateSource::Internet;
}

void TfrmORVSetup::TakeUpdateSourceFromRadios() {
    // File wins if both radios are checked, and neither checked gives None.
    state.updateSource = rbUpdateFromFile->checked   ? UpdateSource::File
                         : rbUpdateFromInet->checked ? UpdateSource::Internet
                                                     : UpdateSource::None;
}

// During a task the button only asks the runner to stop and the window stays open; closing is left
// for when nothing runs.
void TfrmORVSetup::CancelButtonClick() {
    if (Task.TaskRunning)
        Task.AskToStop();
    else
        Close();
}

}  // namespace orv
