#pragma once
// Runs the wizard window until the form closes. Without a display the window
// is drawn off screen, so command-line runs and tests need no screen.
namespace orv {

void RunWizardApp(int& argc, char** argv);

}  // namespace orv
