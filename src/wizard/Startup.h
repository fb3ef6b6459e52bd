#pragma once
// The decisions taken when the program starts, before any window exists:
// the run mode read from the command line and the texts of the two start-up
// message boxes. main() performs them; they live here so tests can reach them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "task/Task.h"
#include "wizard/Ui.h"

namespace orv {

// How this run of the wizard was asked for. main hands it to the form; it is
// the only place the run mode comes from outside the pages.
struct RunChoice {
    SetupMode mode = SetupMode::None;
    // The task was given on the command line: it runs without the user.
    bool automatic = false;
    std::string updateFile;               // the file after /update, as typed
    // Folders given to "/install" (/dir=, /datadir=), absolute; empty when
    // the wizard proposes them.
    std::string appDir;
    std::string dataDir;
    // "/desktop" after "/install": a shortcut on the desktop too.
    bool desktopLinks = false;
    // "/reinstall" after "/install": an installed copy may be replaced.
    bool reinstall = false;
    // Nobody is there to read the final page: the wizard ends once the
    // task is over.
    bool closeWhenDone = false;
    // "/update /replaced": scopy started this wizard after putting it in
    // place of the one before; it must not make way again.
    bool startedByReplacement = false;
};

struct CommandLineChoice : RunChoice {
    std::optional<MessageBoxSpec> error;  // shown instead of starting the wizard
};

// Reads the program's parameters (without the program name). Only the first
// parameter decides and is compared ignoring ASCII case; everything that is
// not a known switch starts the interactive wizard. "/install" may be
// followed by "/dir=FOLDER", "/datadir=FOLDER", "/desktop" and "/reinstall";
// "/update" by a package-set file or by "/replaced", which scopy adds when it
// starts the wizard it has just put in place.
CommandLineChoice ParseCommandLine(const std::vector<std::string>& args);
// The first parameter names a task ("/install", "/update", "/uninst"),
// whether or not the rest of it can be used.
bool TaskOnCommandLine(const std::vector<std::string>& args);

// The installed application is still running and did not close.
MessageBoxSpec ApplicationRunningBox();
// "/update" was followed by something that is not an existing file.
MessageBoxSpec BadUpdateFileBox(const std::string& first, const std::string& second);

// The exit code of a run: 0 when the task was done (or no task was asked
// for on the command line), 1 when it failed, 2 when it was cancelled or
// never started.
enum class ExitCode : int { Done = 0, Failed = 1, Cancelled = 2 };

}  // namespace orv
