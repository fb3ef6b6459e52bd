#include <vector>

#include "engine/InstallTransaction.h"
#include "util/StringUtils.h"
#include "wizard/DiskSpace.h"
#include "wizard/FormORVSetup.h"

namespace orv {

namespace {

constexpr const char* kInstallNeed = "Для встановлення застосунку «Orvana» знадобиться\nприблизно %s Мб";
constexpr const char* kUnknownInstallNeed =
    "Для встановлення застосунку «Orvana» знадобиться\nневідомий обсяг місця на диску";
// "M" of "Mб" in the summary's space line is a Latin letter.
constexpr const char* kSpaceLine = "Необхідний обсяг вільного місця на диску : %s Mб";
constexpr const char* kUnknownSpaceLine = "Необхідний обсяг вільного місця на диску : невідомо";

// The summary's space line for a figure; «невідомо» for none.
std::string SpaceLine(const std::optional<std::uint64_t>& bytes) {
    return bytes ? Format(kSpaceLine, {Megabytes(*bytes, Rounding::Up)}) : kUnknownSpaceLine;
}

}  // namespace

std::optional<std::uint64_t> TfrmORVSetup::InstallSize() {
    TaskInput input = BuildTaskInput();
    input.mode = SetupMode::Install;
    // The same set the task takes: the one named on the command line, else
    // the one beside the wizard.
    input.packageFile = run_.packageFile.empty() ? PackageSetBesideWizard(exePath_) : run_.packageFile;
    return plannedSizes_.Bytes(input);
}

void TfrmORVSetup::EstimateSpace(const std::string& name, InstallPage installPage) {
    if (installPage == InstallPage::Yes) {
        freeSpaceLabel->caption.clear();
        const std::optional<std::uint64_t> need = InstallSize();
        spaceNeededLabel->caption =
            need ? Format(kInstallNeed, {Megabytes(*need, Rounding::Up)}) : std::string(kUnknownInstallNeed);
        if (name.empty()) return;
        const FreeSpaceLine line = FreeSpaceText(GetDiskSpace(name), need);
        freeSpaceLabel->caption = line.text;
        freeSpaceLabel->alert = line.alert;
        return;
    }
    if (state.updateSource == UpdateSource::File) {
        if (!IsExistingFile(name)) return;
        TaskInput input = BuildTaskInput();
        input.mode = SetupMode::UpdateFromFile;
        input.packageFile = name;
        UpdateSizeEstimate = plannedSizes_.Bytes(input);
    } else if (state.updateSource == UpdateSource::Internet) {
        UpdateSizeEstimate.reset();
    }
}

void TfrmORVSetup::ShowSummary() {
    PriorButton->visible = true;
    const std::string app = "Застосунок";
    // The memo gets its lines in one assignment, so a view paints it once.
    std::vector<std::string> lines{"Ви обрали:", ""};
    if (const ModeRow* row = RowOf(state.mode)) lines.push_back(TaskTitle(*row));
    switch (state.mode) {
        case SetupMode::None: lines.push_back("Не обрано жодної опції майстра встановлення."); break;
        case SetupMode::Install:
            lines.push_back(Format("%s буде встановлено у : %s", {app, state.appDir}));
            lines.push_back(SpaceLine(InstallSize()));
            break;
        case SetupMode::UpdateFromFile:
        case SetupMode::UpdateFromInternet:
            if (state.updateSource == UpdateSource::File) {
                // The last letter of "оновленo" is a Latin "o".
                lines.push_back(Format("%s буде оновленo з файлу-оновлення:", {app}));
                lines.push_back(UpdateEdit->caption);
            } else if (state.updateSource == UpdateSource::Internet) {
                lines.push_back(Format("%s буде оновлено через інтернет", {app}));
                if (cbUseProxy->checked) {
                    lines.push_back("Підключення до інтернет через проксі-сервер:");
                    lines.push_back("Адреса:" + edProxyAddr->caption + " порт:" + edProxyPort->caption);
                }
            }
            // Only the file's estimate is known before the task: the
            // Internet's set is read when the task runs, and an estimate left
            // from a file chosen before says nothing of it.
            lines.push_back(SpaceLine(state.updateSource == UpdateSource::File ? UpdateSizeEstimate : std::nullopt));
            break;
        case SetupMode::Uninstall:
            lines.push_back(Format("%s буде вилучено з теки : %s", {app, state.appDir}));
            lines.push_back("");
            lines.push_back("Увага ! Будуть вилучені також всі дані вне залежності від їх обсягу!");
            lines.push_back("Якщо Ви бажаєте зберегти дані, відтермінуйте виконання цього завдання");
            lines.push_back("та скопіюйте дані у іншу теку або носій.");
            break;
        default: break;
    }
    lines.push_back("");
    lines.push_back("Для початку виконання обраного завдання натисніть кнопку «Далі»");
    lines.push_back("Для зміни завдання натисніть кнопку «Назад»");
    AcceptMemo->lines = std::move(lines);
    ShowPage(kPageConfirm);
}

}  // namespace orv
