#include <vector>

#include "util/StringUtils.h"
#include "wizard/DiskSpace.h"
#include "wizard/FormORVSetup.h"

namespace orv {

namespace {

constexpr std::int32_t kInstallMegabytes = 6;
// "M" of "Mб" in the summary's space line is a Latin letter.
constexpr const char* kSpaceLine = "Необхідний обсяг вільного місця на диску : %s Mб";
constexpr const char* kUnknownSpaceLine = "Необхідний обсяг вільного місця на диску : невідомо";

}  // namespace

void TfrmORVSetup::EstimateSpace(const std::string& name, InstallPage installPage) {
    if (installPage == InstallPage::Yes) {
        freeSpaceLabel->caption.clear();
        spaceNeededLabel->caption = Format("Для встановлення застосунку «Orvana» знадобиться\nприблизно %s Мб",
                                           {GroupDigits(kInstallMegabytes)});
        if (name.empty()) return;
        const FreeSpaceLine line = FreeSpaceText(GetDiskSpace(name));
        freeSpaceLabel->caption = line.text;
        freeSpaceLabel->alert = line.alert;
        return;
    }
    if (state.updateSource == UpdateSource::File) {
        if (IsExistingFile(name)) UpdateSizeEstimate = UpdateEstimate(PackageFileSize(name));
    } else if (state.updateSource == UpdateSource::Internet) {
        UpdateSizeEstimate = 0;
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
            lines.push_back(Format(kSpaceLine, {GroupDigits(kInstallMegabytes)}));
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
            if (state.updateSource == UpdateSource::File && UpdateSizeEstimate > 0)
                lines.push_back(Format(kSpaceLine, {Megabytes(static_cast<std::uint64_t>(UpdateSizeEstimate))}));
            else
                lines.push_back(kUnknownSpaceLine);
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
