#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"
#include "util/IniFile.h"
#include "util/StringUtils.h"
#include "util/WizardNames.h"
#include "wizard/FormORVSetup.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

constexpr const char* kSection = "Setup";

// The settings file of an application folder; none without a folder, so
// that the wizard never reads or writes a file outside of one.
std::optional<std::string> SettingsPath(const std::string& appDir) {
    if (appDir.empty()) return std::nullopt;
    return platform::PathText(platform::Utf8Path(appDir) / kSettingsFileName);
}

bool EndsWithEdit(const std::string& name) {
    return name.size() >= 4 && SameText(std::string_view(name).substr(name.size() - 4), "Edit");
}

// The value a control stores, by its kind and name; nullopt removes its key.
// Masked edits (the proxy fields, the password among them) never reach the
// file.
std::optional<std::string> StoredValue(const Control& c) {
    switch (c.kind) {
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            if (c.checked) return "1";
            return std::nullopt;
        case ControlKind::TextEdit:
            if ((SameText(c.name, "UpdateEdit") || !EndsWithEdit(c.name)) && !c.caption.empty()) return c.caption;
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace

void TfrmORVSetup::LoadSettings() {
    try {
        IniFile ini;
        const std::optional<std::string> path = SettingsPath(state.appDir);
        if (path && ini.Load(platform::Utf8Path(*path))) {
            for (const auto& [name, value] : ini.ReadSection(kSection)) {
                Control* c = value.empty() ? nullptr : Find(name);
                if (!c) continue;
                switch (c->kind) {
                    case ControlKind::CheckBox: c->checked = value == "1"; break;
                    case ControlKind::RadioButton:
                        SetRadio(Controls(), *c, value == "1");
                        // A task once chosen and completed makes the next
                        // interactive run propose an update.
                        if (!run_.automatic && c->name.size() >= 5 && SameText(c->name.substr(0, 5), "Radio")) {
                            state.mode = SetupMode::UpdateFromInternet;
                        }
                        break;
                    case ControlKind::TextEdit: c->caption = value; break;
                    default: break;
                }
            }
        }
    } catch (const std::exception&) {
        // The wizard never fails because of its settings file: neither a
        // file system error nor a lack of memory while reading it ends it.
    }
    TakeUpdateSourceFromRadios();
    if (state.mode == SetupMode::None) {
        state.mode = SetupMode::Install;
        SetRadio(Controls(), *RadioInstall, true);
    }
}

void TfrmORVSetup::SaveSettings() {
    try {
        const std::optional<std::string> path = SettingsPath(state.appDir);
        if (!path) return;
        IniFile ini;
        // A file that exists but cannot be read is left alone rather than
        // replaced by one that lacks its other sections.
        if (!ini.Load(platform::Utf8Path(*path))) return;
        for (const Control* c : Controls()) {
            if (const std::optional<std::string> value = StoredValue(*c)) {
                ini.WriteString(kSection, c->name, *value);
            } else {
                ini.DeleteKey(kSection, c->name);
            }
        }
        // A settings file that cannot be written is left as it was. One that
        // was written reaches the disk at once: it is saved after the run's
        // journal is gone, and a power failure must not leave it empty.
        const fs::path file = platform::Utf8Path(*path);
        if (ini.Save(file)) (void)(platform::SyncFile(file) && platform::SyncFolder(file.parent_path()));
    } catch (const std::exception&) {
        // Nothing is reported, whether the file system or memory failed:
        // the settings are a convenience.
    }
}

}  // namespace orv
