#pragma once
// The decisions taken when the program starts, before any window exists:
// the run mode read from the command line and the texts of the two start-up
// message boxes. main() performs them; they live here so tests can reach them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "task/Task.h"
#include "wizard/Ui.h"

namespace orv {

class ProtocolLog;

// How this run of the wizard was asked for. main hands it to the form; it is
// the only place the run mode comes from outside the pages.
struct RunChoice {
    SetupMode mode = SetupMode::None;
    // The task was given on the command line: it runs without the user.
    bool automatic = false;
    // The package-set file after /install or /update, absolute (see
    // AbsoluteUserPath); empty for the set beside the wizard or the server.
    std::string packageFile;
    // Folders given to "/install" (/dir=, /datadir=), absolute; empty when
    // the wizard proposes them.
    std::string appDir;
    std::string dataDir;
    // "/desktop" after "/install": a shortcut on the desktop too.
    bool desktopLinks = false;
    // "/reinstall" after "/install": an installed copy may be replaced.
    bool reinstall = false;
    // "/quiet" after a task: it runs without any window, and ends.
    bool quiet = false;
    // "/group=NAME" after "/install": the group that shares the database of
    // an installation for all users; empty for the system's default.
    std::string group;
    // Nobody is there to read the final page: the wizard ends once the
    // task is over.
    bool closeWhenDone = false;
    // "/update" with the replacement mark in the environment: scopy
    // started this wizard after putting it in place of the one before; it
    // must not make way again.
    bool startedByReplacement = false;
    // "/log=FILE" after a task: every protocol line is appended to this
    // file, absolute; empty for no log. main opens it before the task
    // starts and hands the open log over in protocolLog.
    std::string logFile;
    std::shared_ptr<ProtocolLog> protocolLog;
};

// What the first parameter asks for instead of a run of the wizard.
enum class StartInfo { None, Usage, Version };

struct CommandLineChoice : RunChoice {
    std::optional<MessageBoxSpec> error;  // shown instead of starting the wizard
    // A parameter the wizard cannot use: the one line that says which, and
    // nothing starts. Empty when every parameter was understood.
    std::string argumentError;
    StartInfo info = StartInfo::None;
};

// Reads the program's parameters (without the program name), switches
// compared ignoring ASCII case. The first parameter decides: "/?", "-h" and
// "--help" ask for the usage text, "--version" for the version, "/install",
// "/update" and "/uninst" for a task; nothing at all starts the interactive
// wizard, and anything else is refused. "/install" may be followed by a
// package-set file, "/dir=FOLDER", "/datadir=FOLDER", "/desktop" and
// "/reinstall"; "/update" by a package-set file and by "/replaced", which
// scopy of earlier versions adds when it starts the wizard it has just put
// in place; scopy now starts it with "/update" alone and marks it through
// the environment (platform::kStartedByReplacementVariable), which is read
// here and taken out of the environment. Every task
// may also be followed by "/log=FILE" and "/quiet". A switch that the task
// does not have, a value missing or empty, a second file or a "~user" of
// no user gives the argumentError line.
CommandLineChoice ParseCommandLine(const std::vector<std::string>& args);
// The line that refuses a start because ORVSETUP_SERVER names no server;
// empty when the variable can be used.
std::string ServerSettingError();

// A path as a shell user means it: a leading "~" (alone or before a
// separator) is the home folder, "~user" that user's home folder, and a
// relative path is taken from the current folder. The result is absolute,
// normalised and without a trailing separator. A "~user" of no user of this
// computer stays a name in the current folder (see UnknownUserOf).
std::string AbsoluteUserPath(const std::string& path);
// The user that a leading "~user" names when this computer has no such
// user; nullopt for any other path.
std::optional<std::string> UnknownUserOf(const std::string& path);
// The first parameter names a task ("/install", "/update", "/uninst"),
// whether or not the rest of it can be used.
bool TaskOnCommandLine(const std::vector<std::string>& args);

// The installed application is still running and did not close.
MessageBoxSpec ApplicationRunningBox();
// "/update" was followed by something that is not an existing file.
MessageBoxSpec BadUpdateFileBox(const std::string& first, const std::string& second);

// The short help of "/?", "-h" and "--help": tasks, switches, exit codes.
std::string UsageText();
// The one line of an interactive start without a display.
std::string NoDisplayLine();
// The one line of a task from the command line refused because another
// wizard runs in this session.
std::string OtherWizardLine();

// The exit code of a run: 0 when the task was done (or no task was asked
// for on the command line), 1 when it failed, 2 when it was cancelled or
// never started.
enum class ExitCode : int { Done = 0, Failed = 1, Cancelled = 2, DoneWithErrors = 3 };

}  // namespace orv
