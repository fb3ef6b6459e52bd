#pragma once
// What the program asks of the wizard's view, whichever the build has: the
// Qt window or the native Windows one. main() uses only this header.
#include "wizard/Startup.h"
#include "wizard/TaskServices.h"
#include "wizard/Ui.h"

namespace orv {

// Nobody can see a window: the session has no screen, or the view was told
// to draw off screen. Message boxes then go to stderr with their default
// answer.
bool IsHeadless();

// A message box without an owner window, as the program shows before the
// wizard's window exists.
MsgResult ShowMessageBox(const MessageBoxSpec& box);

// Runs the wizard window until the form closes.
ExitCode RunWizardApp(int& argc, char** argv, TaskServices services, const RunChoice& run);

}  // namespace orv
