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
    // The file after /update, absolute (see AbsoluteUserPath).
    std::string updateFile;
    // Folders given to "/install" (/dir=, /datadir=), absolute; empty when
    // the wizard proposes them.
    std::string appDir;
    std::string dataDir;
    // "/desktop" after "/install": a shortcut on the desktop too.
    bool desktopLinks = false;
    // "/reinstall" after "/install": an installed copy may be replaced.
    bool reinstall = false;
    // "/group=NAME" after "/install": the group that shares the database of
    // an installation for all users; empty for the system's default.
    std::string group;
    // Nobody is there to read the final page: the wizard ends once the
    // task is over.
    bool closeWhenDone = false;
    // "/update /replaced": scopy started this wizard after putting it in
    // place of the one before; it must not make way again.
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
    StartInfo info = StartInfo::None;
};

// Reads the program's parameters (without the program name). Only the first
// parameter decides and is compared ignoring ASCII case; everything that is
// not a known switch starts the interactive wizard. "/?", "-h" and "--help"
// ask for the usage text, "--version" for the version. "/install" may be
// followed by "/dir=FOLDER", "/datadir=FOLDER", "/desktop" and "/reinstall";
// "/update" by a package-set file or by "/replaced", which scopy adds when it
// starts the wizard it has just put in place. Every task may also be
// followed, anywhere after its switch, by "/log=FILE".
CommandLineChoice ParseCommandLine(const std::vector<std::string>& args);

// A path as a shell user means it: a leading "~" (alone or before a
// separator) is the home folder, and a relative path is taken from the
// current folder. The result is absolute, normalised and without a
// trailing separator.
std::string AbsoluteUserPath(const std::string& path);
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
enum class ExitCode : int { Done = 0, Failed = 1, Cancelled = 2 };

}  // namespace orv
