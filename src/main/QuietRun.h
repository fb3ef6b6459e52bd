#pragma once
// A task run without any window: "/quiet", or a task from the command line
// in a session that nobody can see.
#include "wizard/Startup.h"
#include "wizard/TaskServices.h"
#include "wizard/Ui.h"

namespace orv {

// What a box would say, written to stderr; nobody answers it.
void TellOnStderr(const MessageBoxSpec& box);

// Runs the task of run with the form model alone, answering every question
// as a user who refuses would; returns when the task is over.
ExitCode RunQuiet(TaskServices services, RunChoice run);

}  // namespace orv
