#pragma once
// What a task procedure (install/update, uninstall, roll-back, the database
// pass) is given, what it may report while it runs, and what it returns. The
// form builds the input from its pages, implements the context on its
// progress page and turns the result into pages, buttons and the verdict;
// procedures never see the form, so a test runs them with a typed input and
// a recording context.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ProxySettings.h"
#include "packages/PendingReplacement.h"
#include "task/PlacedItem.h"
#include "util/CancelSignal.h"
#include "util/StringUtils.h"

namespace orv {

// The run mode. The numbers are the ones the settings file and the page
// flow speak of.
enum class SetupMode : std::uint8_t {
    None = 0,
    Install = 1,
    UpdateFromFile = 2,
    UpdateFromInternet = 3,
    Uninstall = 4,
};

inline bool IsUpdate(SetupMode mode) {
    return mode == SetupMode::UpdateFromFile || mode == SetupMode::UpdateFromInternet;
}

// The product name as the user sees it in every text.
inline constexpr const char* kProductTitle = "«Orvana»";

// The "target@@temporary" line form, in which tools print a replacement.
std::string ReplacementLine(const PendingReplacement& replacement);

struct TaskFolders {
    std::string app;     // AppDir
    std::string data;    // DataDir
    std::string backup;  // BackupDir
};

struct TaskInput {
    SetupMode mode = SetupMode::None;
    TaskFolders folders;
    // The package-set file; empty means the set is received over the Internet.
    std::string packageFile;
    // Set when the user asked for a proxy and gave its host; its password
    // goes to the transfer and nowhere else.
    std::optional<ProxySettings> proxy;
    // The user asked to keep the connection through delays; see
    // KeepsConnectionAlive for what a transfer does.
    bool keepAlive = true;
    bool saveUpdatePackage = false;
    bool desktopLinks = false;
    bool allUsers = false;
    // The group whose members share the database and the backups of an
    // installation for all users (they may change and add to them); empty
    // for the system's group of ordinary users.
    std::string group;
    // The task was given on the command line: nobody answers questions.
    bool unattended = false;
    // "/reinstall": an unattended installation may replace an installed copy.
    bool reinstall = false;
    // The running wizard's own file and its FileVersion.
    std::string wizardPath;
    std::string wizardVersion;
    // This wizard was started by the replacement of its predecessor's file.
    // It never makes way again: a set whose wizard only claims to be newer
    // would otherwise restart one wizard after another for ever.
    bool startedByReplacement = false;
};

// The uninstall record of the installation in input.folders.app: the
// wizard's file name with the extension ".uninst" ("orvsetup.exe" gives
// "orvsetup.uninst").
std::string UninstallRecordPath(const TaskInput& input);

// Whether a transfer keeps its connection through delays: when the user
// asked for it, and always for an installation over the Internet.
inline bool KeepsConnectionAlive(const TaskInput& input) {
    return input.keepAlive || input.mode == SetupMode::Install;
}

enum class Append { No, Yes };

// What adding a text did to a protocol.
enum class ProtocolChange { Dropped, Added, Extended };

// The one rule every protocol follows: Append::Yes extends the last line
// with a space and the text (or starts the first line), and a new line
// equal to the last one is dropped, so a step repeated in a row stands once.
ProtocolChange AddProtocolLine(std::vector<std::string>& lines, const std::string& text, Append append);

// A line of 47 hyphens between the sections of the protocol.
inline constexpr const char* kProtocolSeparator = "-----------------------------------------------";
// What a protocol line gets appended when its step succeeded or failed.
inline constexpr const char* kOk = "...OK";
inline constexpr const char* kError = "...Помилка";

// What a procedure reports while it runs: protocol lines, the transfer's
// progress and an error box. The form draws it on the progress page; the
// procedures count for themselves what they placed and reported.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;

    // The progress protocol: one entry per action; Append::Yes extends the
    // last line ("...OK"). Both let the window process pending messages.
    virtual void AddProtocol(const std::string& text, Append append = Append::No) = 0;
    void AddProtocolFmt(std::string_view format, std::initializer_list<FmtArg> args) {
        AddProtocol(Format(format, args), Append::No);
    }

    // An error box owned by the wizard window (icon error, button OK).
    virtual void ShowError(const std::string& caption, const std::string& text) = 0;

    // Transfer progress: the bar and the package name beside it.
    virtual void ShowTransferProgress(bool visible) = 0;
    virtual void ProgressWorkBegin(std::int64_t expected) = 0;
    virtual void ProgressWork(std::int64_t done) = 0;
    virtual void ProgressWorkEnd() = 0;
    virtual void ProgressPackage(const std::string& name) = 0;
    // The transfer waits for the server: called at least every few tens of
    // milliseconds while nothing arrives, with the whole seconds that
    // nothing has, so that the window keeps answering and can say so.
    virtual void ProgressWaiting(std::int64_t seconds) { (void)seconds; }
    // The whole task on the bar: the stored bytes of the payloads the run
    // needs, then how many of them the run has placed. Once begun, the
    // transfer hooks above move the bar within the payload in hand
    // instead of starting it again for each one.
    virtual void ProgressTaskBegin(std::int64_t total) { (void)total; }
    virtual void ProgressTask(std::int64_t done) { (void)done; }
};

// The pause and Cancel of the user, which a procedure polls between its
// steps: it calls WaitWhilePaused at the top of each step and stops when
// Running() has become false (the user confirmed Cancel).
class CancelToken {
public:
    virtual ~CancelToken() = default;

    virtual void WaitWhilePaused() = 0;
    virtual bool Paused() const = 0;
    virtual bool Running() const = 0;
    // The confirmed Cancel as a signal that breaks off what waits on other
    // threads or on the network at once; none when the context has none,
    // and its procedures only poll Running.
    virtual std::shared_ptr<CancelSignal> Cancelling() const { return nullptr; }
};

// What a procedure is handed by the form: the sink it reports to and the
// token it polls, implemented together on the progress page.
class TaskContext : public ProgressSink, public CancelToken {};

enum class TaskOutcome { Succeeded, Cancelled, Failed };

struct TaskResult {
    TaskOutcome outcome = TaskOutcome::Failed;
    // Everything placed, in the order it was placed (install only); for an
    // uninstall, the folders made above the application folder that go
    // once the running wizard has left it (kMadeParentRole).
    std::vector<PlacedItem> placedItems;
    // Files to be replaced once the wizard has ended.
    std::vector<PendingReplacement> replacements;
    // A newer wizard is waiting to replace this one: the form saves its
    // settings and closes once the runner has returned.
    bool makeWay = false;
    // The backup folder as the run left it (emptied when it could not be
    // used, with a trailing separator when it was prepared); none when the
    // run did not touch it.
    std::optional<std::string> backupFolder;
    // The task ran to its end, but a part of it failed and was left as it
    // was (a database table that failed its check): done with errors.
    bool withErrors = false;

    bool Succeeded() const { return outcome == TaskOutcome::Succeeded; }
};

// The text for a failed data transfer, put before the package set's own
// error text; empty for the modes that read no package set.
std::string DataErrorText(SetupMode mode);

}  // namespace orv
