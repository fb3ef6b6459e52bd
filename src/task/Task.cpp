#include "task/Task.h"

#include <filesystem>

#include "util/WizardNames.h"

namespace orv {

std::string ReplacementLine(const PendingReplacement& replacement) {
    return replacement.target + "@@" + replacement.temporary;
}

ProtocolChange AddProtocolLine(std::vector<std::string>& lines, const std::string& text, Append append) {
    if (append == Append::Yes && !lines.empty()) {
        lines.back() += " " + text;
        return ProtocolChange::Extended;
    }
    if (!lines.empty() && lines.back() == text) return ProtocolChange::Dropped;
    lines.push_back(text);
    return ProtocolChange::Added;
}

std::string UninstallRecordPath(const TaskInput& input) {
    const std::filesystem::path name = std::filesystem::path(input.wizardPath).filename().replace_extension(kUninstallRecordExtension);
    return (std::filesystem::path(input.folders.app) / name).string();
}

std::string DataErrorText(SetupMode mode) {
    constexpr const char* kText = "Помилка %s даних при %s";
    switch (mode) {
        case SetupMode::Install: return Format(kText, {"читання", "встановленні застосунку"});
        case SetupMode::UpdateFromFile: return Format(kText, {"читання", "оновленні застосунку"});
        case SetupMode::UpdateFromInternet: return Format(kText, {"отримання", "оновленні з Інтернет"});
        default: return {};
    }
}

}  // namespace orv
