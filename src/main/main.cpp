// Program entry of the wizard: the guards against a running application and
// a second wizard, the run mode from the command line, then the wizard window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "gui/WizardView.h"
#include "main/QuietRun.h"
#include "main/Services.h"
#include "platform/Instance.h"
#include "platform/Process.h"
#include "platform/Window.h"
#include "util/VersionInfo.h"
#include "wizard/ProtocolLog.h"
#include "wizard/Startup.h"

namespace {

namespace pl = orv::platform;

constexpr const char* kAppFlag = "ORVANA";
constexpr const char* kSetupFlag = "ORVSETUP";
constexpr const char* kAppWindow = "TRelmo";
constexpr const char* kWizardWindow = "TfrmORVSetup";

// A box before the wizard runs: on screen, or on stderr for a run that has
// no window at all.
void Tell(const orv::MessageBoxSpec& box, bool quiet) {
    if (quiet)
        orv::TellOnStderr(box);
    else
        orv::ShowMessageBox(box);
}

// True when the installed application does not run, or ran and closed when
// asked. Otherwise the user is told to close it and the wizard must end.
bool ApplicationClosed(bool quiet) {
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
    Tell(orv::ApplicationRunningBox(), quiet);
    return false;
}

// The wizard's window can be shown: the session has a display, or the Qt
// view was told where to draw on purpose (the tests and the screenshots
// draw off screen with QT_QPA_PLATFORM=offscreen).
bool CanShowWindow() {
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    return pl::HasDisplay() || (qpa && *qpa);
}

// Runs the program and returns its exit code. The interactive wizard ends
// with 0 on every path: what went wrong has been shown to the user. A task
// given on the command line tells its outcome in the exit code, so that
// scripts can rely on it; so does a start that cannot show anything at all,
// and one refused for a parameter it cannot use.
int Run(int& argc, char** argv) {
    const std::vector<std::string> args = pl::ProgramArguments(argc, argv);
    const bool task = orv::TaskOnCommandLine(args);
    const auto result = [task](orv::ExitCode code) { return task ? static_cast<int>(code) : 0; };

    orv::CommandLineChoice choice = orv::ParseCommandLine(args);
    if (choice.info == orv::StartInfo::Usage) {
        pl::WriteOutput(stdout, orv::UsageText());
        return 0;
    }
    if (choice.info == orv::StartInfo::Version) {
        pl::WriteOutput(stdout, "orvsetup " + orv::OwnVersionInfoValue(orv::kFileVersionPath) + "\n");
        return 0;
    }
    // A parameter the wizard cannot use stops it before anything is read
    // or written, with one line that says which.
    if (choice.argumentError.empty()) choice.argumentError = orv::ServerSettingError();
    if (!choice.argumentError.empty()) {
        pl::WriteOutput(stderr, choice.argumentError + "\n");
        return static_cast<int>(orv::ExitCode::Failed);
    }
    // A task runs without any window when asked to, and when nobody could
    // see one: then nobody would close its final page either.
    const bool quiet = task && (choice.quiet || orv::IsHeadless());
    // Nobody could answer an interactive wizard that has no screen: it
    // would wait for ever. A task needs none.
    if (!task && !CanShowWindow()) {
        pl::WriteOutput(stderr, orv::NoDisplayLine() + "\n");
        return 1;
    }
    // The log is opened before anything changes, the running application
    // included: an administrator who asked for it gets it or no run at all.
    if (!choice.logFile.empty()) {
        std::string error;
        choice.protocolLog = orv::ProtocolLog::Open(choice.logFile, error);
        if (!choice.protocolLog) {
            pl::WriteOutput(stderr, "orvsetup: " + error + "\n");
            return 1;
        }
    }

    if (!ApplicationClosed(quiet)) return result(orv::ExitCode::Failed);

    bool otherWizard = false;
    std::unique_ptr<pl::NamedFlag> setupFlag = pl::NamedFlag::Create(kSetupFlag, otherWizard);
    if (otherWizard) {
        pl::PostWindowMessage(kWizardWindow, pl::kMsgForeground);
        // The window of the other wizard shows the user why; a task from
        // the command line must say it, or a script would see only the
        // exit code.
        if (task) pl::WriteOutput(stderr, orv::OtherWizardLine() + "\n");
        return result(orv::ExitCode::Failed);
    }

    if (choice.error) {
        Tell(*choice.error, quiet);
        return result(orv::ExitCode::Failed);
    }

    orv::RealServices services;
    if (quiet) return result(orv::RunQuiet(services.Services(), choice));
    return result(orv::RunWizardApp(argc, argv, services.Services(), choice));
    // setupFlag is let go here, after the message loop has ended.
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        pl::WriteOutput(stderr, std::string("orvsetup: ") + e.what() + "\n");
    }
    return orv::TaskOnCommandLine(pl::ProgramArguments(argc, argv)) ? static_cast<int>(orv::ExitCode::Failed) : 0;
}
