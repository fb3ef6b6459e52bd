// The page flow: what "Далі >" and "< Назад" do on each page, the checks of
// the update page and the task radios.
#include "wizard/FormORVSetup.h"

#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

// "X": the second line of every refusal on the update page.
std::string CannotUpdateLine() {
    return Format("%s %s не можє бути оновлений.", {kApplication, kProductTitle});
}

}  // namespace

void TfrmORVSetup::SetTaskRadios() {
    RadioInstall->checked = Mode == SetupMode::Install;
    RadioUpdate->checked = Mode == SetupMode::UpdateFromFile || Mode == SetupMode::UpdateFromInternet;
    RadioUninstall->checked = Mode == SetupMode::Uninstall;
}

// The checks of the update page; the first that fails shows its box.
bool TfrmORVSetup::CheckUpdatePage() {
    std::string problem;
    switch (Mode) {
    case SetupMode::Install:
        break;
    case SetupMode::UpdateFromFile:
        if (UpdateEdit->caption.empty())
            problem = "Не обрано вхідний файл, що містить пакет оновлення.";
        else if (!FileExists(UpdateEdit->caption))
            problem = Format("Файл '%s' не знайдено", {UpdateEdit->caption});
        break;
    case SetupMode::UpdateFromInternet:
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
        if (Mode != SetupMode::None) SetTaskRadios();
        ShowPage(kPageChoice);
        break;
    case kPageChoice:
        if (RadioInstall->checked) {
            Mode = SetupMode::Install;
            ShowPage(kPageInstall);
            PriorButton->visible = true;
        } else if (RadioUpdate->checked) {
            if (rbUpdateFromFile->checked)
                Mode = SetupMode::UpdateFromFile;
            else if (rbUpdateFromInet->checked)
                Mode = SetupMode::UpdateFromInternet;
            ShowPage(kPageUpdate);
            UpdateFromClick();
            PriorButton->visible = true;
            EstimateSpace(UpdateEdit->caption, InstallPage::No);
        } else if (RadioUninstall->checked) {
            Mode = SetupMode::Uninstall;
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
        if (Mode == SetupMode::Install) {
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
        } else if (Mode == SetupMode::UpdateFromFile || Mode == SetupMode::UpdateFromInternet) {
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
        ShowFinalPage(Task.TaskSucceeded ? Failed::No : Failed::Yes);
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
        if (Mode == SetupMode::Install) {
            ShowPage(kPageInstall);
        } else if (Mode == SetupMode::UpdateFromFile || Mode == SetupMode::UpdateFromInternet) {
            ShowPage(kPageUpdate);
        } else if (Mode == SetupMode::Uninstall) {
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
        Mode = SetupMode::UpdateFromFile;
    else if (rbUpdateFromInet->checked)
        Mode = SetupMode::UpdateFromInternet;
    const bool fromFile = Mode == SetupMode::UpdateFromFile;
    const bool fromInet = Mode == SetupMode::UpdateFromInternet;
    UpdateEdit->enabled = UpdateButton->enabled = fromFile;
    cbUseProxy->enabled = cbKeepAlive->enabled = fromInet;
    for (Control* c : {edProxyAddr, edProxyPort, edUserName, edUserPassword}) c->enabled = fromInet && cbUseProxy->checked;
}

void TfrmORVSetup::CancelButtonClick() {
    if (Task.TaskRunning)
        Task.AskToStop();
    else
        Close();
}

}  // namespace orv
