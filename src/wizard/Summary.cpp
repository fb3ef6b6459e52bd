#include "wizard/Summary.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "platform/FileSystem.h"
#include "util/StringUtils.h"
#include "wizard/FormORVSetup.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

constexpr std::int32_t kInstallMegabytes = 6;
// The install page warns at or below this many free bytes; it is a little
// more than the 6 MB an install needs.
constexpr std::uint64_t kLowSpaceBytes = 6'580'500;
constexpr long double kUpdateFactor = 1.65L;
constexpr std::int32_t kUnknownUpdateMegabytes = 3;
constexpr std::uint64_t kMegabyte = 1'048'576;
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// "M" of "Mб" in the summary's space line is a Latin letter.
constexpr const char* kSpaceLine = "Необхідний обсяг вільного місця на диску : %s Mб";

std::string Megabytes(std::uint64_t bytes) {
    const std::uint64_t mb = bytes / kMegabyte;
    return GroupDigits(static_cast<std::int32_t>(std::min<std::uint64_t>(mb, kInt32Max)));
}

bool IsExistingFile(const std::string& name) {
    std::error_code ec;
    return !name.empty() && fs::is_regular_file(name, ec);
}

}  // namespace

std::optional<std::uint64_t> GetDiskSpace(const std::string& path) {
    // There are no drive letters here: the volume is the one that holds the
    // folder itself, found by the platform.
    return platform::DiskFree(path);
}

std::int32_t PackageFileSize(const std::string& file) {
    if (!IsExistingFile(file)) return 0;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return 0;
    return static_cast<std::int32_t>(std::min<std::uintmax_t>(size, kInt32Max));
}

std::int32_t UpdateEstimate(std::int32_t packageSize) {
    // The default rounding mode rounds ties to even.
    const long double estimate = std::nearbyint(static_cast<long double>(packageSize) * kUpdateFactor);
    return estimate >= kInt32Max ? kInt32Max : static_cast<std::int32_t>(estimate);
}

FreeSpaceLine FreeSpaceText(std::optional<std::uint64_t> freeBytes) {
    const std::uint64_t free = freeBytes.value_or(0);
    return {Format("На обраному носії вільно %s Мб", {Megabytes(free)}), free <= kLowSpaceBytes};
}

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
    case SetupMode::None:
        lines.push_back("Не обрано жодної опції майстра встановлення.");
        break;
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
        lines.push_back(Format(kSpaceLine, {UpdateSizeEstimate > 0
                                                ? Megabytes(static_cast<std::uint64_t>(UpdateSizeEstimate))
                                                : Format("~%s", {GroupDigits(kUnknownUpdateMegabytes)})}));
        break;
    case SetupMode::Uninstall:
        lines.push_back(Format("%s буде вилучено з теки : %s", {app, state.appDir}));
        lines.push_back("");
        lines.push_back("Увага ! Будуть вилучені також всі дані вне залежності від їх обсягу!");
        lines.push_back("Якщо Ви бажаєте зберегти дані, відтермінуйте виконання цього завдання");
        lines.push_back("та скопіюйте дані у іншу теку або носій.");
        break;
    default:
        break;
    }
    lines.push_back("");
    lines.push_back("Для початку виконання обраного завдання натисніть кнопку «Далі»");
    lines.push_back("Для зміни завдання натисніть кнопку «Назад»");
    AcceptMemo->lines = std::move(lines);
    ShowPage(kPageConfirm);
}

}  // namespace orv
