#pragma once
// Runs the wizard window until the form closes. Without a display the window
// is drawn off screen, so command-line runs and tests need no screen.
#include "wizard/Startup.h"
#include "wizard/TaskServices.h"

namespace orv {

ExitCode RunWizardApp(int& argc, char** argv, TaskServices services, const RunChoice& run);

}  // namespace orv
