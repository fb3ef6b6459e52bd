#pragma once
// What a task procedure (install/update, uninstall, content packets, the
// database pass) needs from the wizard form: the progress protocol, the task
// flags, the three folders, the option values the user chose and the lists
// the form keeps for the task. The form implements it; procedures never see
// the form itself, so they can be run against a small fake host.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/StringUtils.h"

namespace orv {

// One thing an installation placed on the computer, noted so that the
// uninstall record can name it and a failed installation can be rolled back.
struct TSetupProtocol {
    std::uint8_t PlaceType = 0;
    std::uint32_t RegKeyHandle = 0;
    std::string NameRoot;
    std::string NameValue;
};

enum class Append { No, Yes };
enum class Failed { No, Yes };

struct TaskFolders {
    std::string app;     // AppDir
    std::string data;    // DataDir
    std::string backup;  // BackupDir
};

class TaskHost {
public:
    virtual ~TaskHost() = default;

    // The progress protocol: one entry per action; Append::Yes extends the
    // last line ("...OK"). Both let the window process pending messages.
    virtual void AddProtocol(const std::string& text, Append append = Append::No) = 0;
    virtual void AddProtocolFmt(std::string_view format, std::initializer_list<FmtArg> args) = 0;
    virtual int ProtocolLineCount() const = 0;

    // Task flags. Procedures call WaitWhilePaused at the top of each step and
    // stop when IsTaskRunning() has become false (the user confirmed Cancel).
    virtual void WaitWhilePaused() = 0;
    virtual bool IsTaskPaused() const = 0;
    virtual bool IsTaskRunning() const = 0;
    virtual void SetTaskRunning(bool running) = 0;
    virtual void SetTaskSucceeded(bool succeeded) = 0;
    // Makes "Вихід" the default button, as after a task that ended normally.
    virtual void OfferExit() = 0;
    // Switches to the final page with the verdict for the current mode.
    virtual void ShowFinalPage(Failed failed) = 0;
    // An error box owned by the wizard window (icon error, button OK).
    virtual void ShowError(const std::string& caption, const std::string& text) = 0;

    virtual bool CheckFolderWritable(const std::string& folder) = 0;
    virtual std::string DataErrorText(std::uint8_t mode) const = 0;

    virtual TaskFolders Folders() const = 0;
    virtual void SetBackupFolder(const std::string& folder) = 0;
    virtual std::string Version() const = 0;   // WizardVersion

    // Option values by control name ("cbUseProxy", "edProxyAddr", ...).
    virtual bool OptionChecked(std::string_view controlName) const = 0;
    virtual std::string OptionText(std::string_view controlName) const = 0;

    // Transfer progress (the progress bar and the package name beside it).
    virtual void ShowTransferProgress(bool visible) = 0;
    virtual void ProgressWorkBegin(std::int64_t expected) = 0;
    virtual void ProgressWork(std::int64_t done) = 0;
    virtual void ProgressWorkEnd() = 0;
    virtual void ProgressPackage(const std::string& name) = 0;

    virtual void AddUninstallItem(std::uint8_t placeType, std::uint32_t regKeyHandle,
                                  const std::string& nameRoot, const std::string& nameValue) = 0;
    virtual std::vector<TSetupProtocol>& UninstallItemList() = 0;
    // Lines "target@@temporary copy", carried out when the wizard ends.
    virtual std::vector<std::string>& PendingReplacementList() = 0;

    // Saves the wizard's settings (before the wizard makes way for a newer one).
    virtual void SaveWizardSettings() = 0;
    // Closes the wizard once the running task has returned.
    virtual void CloseWizard() = 0;
};

}  // namespace orv
