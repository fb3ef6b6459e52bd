// Program entry of the wizard: the guards against a running application and
// a second wizard, the run mode from the command line, then the wizard window.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "gui/qt/MessageBox.h"
#include "gui/qt/WizardApp.h"
#include "main/Services.h"
#include "platform/Instance.h"
#include "platform/Window.h"
#include "wizard/Startup.h"

namespace {

namespace pl = orv::platform;

constexpr const char* kAppFlag = "ORVANA";
constexpr const char* kSetupFlag = "ORVSETUP";
constexpr const char* kAppWindow = "TRelmo";
constexpr const char* kWizardWindow = "TfrmORVSetup";

// True when the installed application does not run, or ran and closed when
// asked. Otherwise the user is told to close it and the wizard must end.
bool ApplicationClosed() {
    // Only a look: taking the flag, even for a moment, would make a second
    // wizard that looks at the same time believe the application runs.
    if (!pl::NamedFlag::IsHeld(kAppFlag)) return true;

    const bool hasWindow = pl::WindowExists(kAppWindow);
    if (hasWindow) {
        pl::PostWindowMessage(kAppWindow, pl::kMsgClose);
        // One wait per process, five polls at most.
        int budget = 5;
        bool present = true;
        while (budget > 0 && present) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            present = pl::WindowExists(kAppWindow);
            --budget;
        }
        if (!present) return true;
        pl::PostWindowMessage(kAppWindow, pl::kMsgForeground);
    }
    orv::ShowMessageBox(orv::ApplicationRunningBox());
    return false;
}

orv::ExitCode Run(int& argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);

    if (!ApplicationClosed()) return orv::ExitCode::Failed;

    bool otherWizard = false;
    std::unique_ptr<pl::NamedFlag> setupFlag = pl::NamedFlag::Create(kSetupFlag, otherWizard);
    if (otherWizard) {
        pl::PostWindowMessage(kWizardWindow, pl::kMsgForeground);
        return orv::ExitCode::Failed;
    }

    orv::CommandLineChoice choice = orv::ParseCommandLine(args);
    if (choice.error) {
        orv::ShowMessageBox(*choice.error);
        return orv::ExitCode::Failed;
    }
    // Without a screen nobody reads the final page of a command-line task.
    choice.closeWhenDone = choice.automatic && orv::IsHeadless();

    orv::RealServices services;
    return orv::RunWizardApp(argc, argv, services.Services(), choice);
    // setupFlag is let go here, after the message loop has ended.
}

}  // namespace

int main(int argc, char** argv) {
    // The interactive wizard ends with exit code 0 on every path: what went
    // wrong has been shown to the user already, or is told here. A task
    // given on the command line tells its outcome in the exit code, so that
    // scripts can rely on it.
    const std::vector<std::string> args(argv + 1, argv + argc);
    orv::ExitCode code = orv::ExitCode::Failed;
    try {
        code = Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvsetup: %s\n", e.what());
    }
    return orv::TaskOnCommandLine(args) ? static_cast<int>(code) : 0;
}
