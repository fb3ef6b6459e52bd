// The folder and file fields: the application and database folders with
// their browse buttons, the all-users switch and the update file.
#include "wizard/FormORVSetup.h"

#include <filesystem>
#include <system_error>

#include "engine/InstallTransaction.h"
#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"
#include "util/SpecialFolders.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

// Replaces the first occurrence of `from`, sought ignoring case.
std::string ReplaceFirstIgnoringCase(const std::string& text, const std::string& from, const std::string& to) {
    // An empty `from` would match at position 0 and merely put `to` in front of the text.
    if (from.empty() || from.size() > text.size()) return text;
    for (std::size_t i = 0; i + from.size() <= text.size(); ++i) {
        if (SameText(std::string_view(text).substr(i, from.size()), from))
            return text.substr(0, i) + to + text.substr(i + from.size());
    }
    return text;
}

}  // namespace

// Runs once `caption` holds the new text, and keeps `state` in step with the field. A new
// application folder also resets the backup folder, so "/opt/orvana" gives "/opt/orvana/Backup";
// the database folder stays as it was.
void TfrmORVSetup::DestinationDirChange(Control& sender) {
    if (&sender == PathEdit) {
        state.appDir = sender.caption;
        state.backupDir = platform::PathText(platform::Utf8Path(sender.caption) / "Backup");
    } else if (&sender == DataPathEdit) {
        state.dataDir = sender.caption;
    }
}

void TfrmORVSetup::DestinationDirValidate(Control& sender, std::string& value) {
    if (value.empty()) {
        value = sender.caption;
        return;
    }
    // Kept in the settings, the registry and the record: always absolute.
    value = AbsoluteUserPath(value);
    if (!DirectoryExists(value)) {
        if (ForceDirectories(value)) {
            // Only the probe's own last level goes; parents created for it stay.
            std::error_code ec;
            fs::remove(platform::Utf8Path(value), ec);
        } else {
            value = sender.caption;
        }
    }
    // A folder typed in, on another volume perhaps, renews the free-space
    // line as one chosen in the folder dialog does.
    if (value != sender.caption) EstimateSpace(value, InstallPage::Yes);
}

void TfrmORVSetup::BrowseButtonClick(Control& sender) {
    Control& field = &sender == BrowseButton ? *PathEdit : *DataPathEdit;
    const std::string current = field.caption;
    std::string prompt = "Оберіть теку.";
    if (!current.empty()) prompt += "\nПоточна обрана тека: " + current;
    if (auto chosen = ui_.SelectFolder(prompt, current)) {
        // SetText calls DestinationDirChange but not the validator, so the folder is stored just
        // as the dialog returned it.
        SetText(field, *chosen);
        EstimateSpace(*chosen, InstallPage::Yes);
    }
}

// The application folder moves between the user's data and the shared
// programs, the database folder between the user's data and the shared
// variable data; the backups follow the database where the two shared
// folders differ (on Windows they are one).
void TfrmORVSetup::cbAllUsersPropertiesChange() {
    const std::string local = GetSpecialFolder(CSIDL_LOCAL_APPDATA);
    const std::string common = GetSpecialFolder(CSIDL_COMMON_APPDATA);
    const std::string variable = CommonVariableDataFolder();
    const bool checked = cbAllUsers->checked;
    if ((checked ? local : common).empty()) return;
    auto move = [&](const std::string& text, const std::string& shared) {
        const std::string& from = checked ? local : shared;
        return text.find(from) == std::string::npos ? text
                                                    : ReplaceFirstIgnoringCase(text, from, checked ? shared : local);
    };
    for (Control* field : {PathEdit, DataPathEdit}) {
        const std::string moved = move(field->caption, field == PathEdit ? common : variable);
        if (moved != field->caption) SetText(*field, moved);
    }
    if (checked && common != variable && state.backupDir.find(common) != std::string::npos)
        state.backupDir = ReplaceFirstIgnoringCase(state.backupDir, common, variable);
}

void TfrmORVSetup::UpdateButtonClick() {
    const std::string initial =
        FileExists(UpdateEdit->caption) ? UpdateEdit->caption : PackageSetBesideWizard(exePath_);
    if (auto chosen = ui_.OpenFile(kOpenDialogFilter, initial)) SetText(*UpdateEdit, *chosen);
}

void TfrmORVSetup::UpdateEditChange() {
    // While a name is half typed no such file exists, and the last estimate stays.
    if (FileExists(UpdateEdit->caption)) EstimateSpace(UpdateEdit->caption, InstallPage::No);
}

void TfrmORVSetup::UpdateEditPropertiesValidate(std::string& value) {
    // Unlike the folder fields, this one may be left empty; a name with no file behind it falls
    // back to the previous text.
    if (value.empty()) return;
    const std::string file = AbsoluteUserPath(value);
    value = FileExists(file) ? file : UpdateEdit->caption;
}

}  // namespace orv
