#include "platform/Process.h"

#include "Internal.h"

#include <shellapi.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace orv::platform {

bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workingDir, DetachedOutput output) {
    if (program.empty()) return false;
    // A program given with a folder is made absolute first, so that changing
    // to workingDir does not change which file runs; a bare name is looked up
    // the way Windows looks up a command.
    std::error_code ec;
    const std::filesystem::path file = program.has_parent_path() ? std::filesystem::absolute(program, ec) : program;
    if (ec) return false;
    std::wstring commandLine = win32::QuoteArgument(file.native());
    for (const std::string& arg : args) commandLine += L" " + win32::QuoteArgument(win32::Wide(arg));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    win32::Handle nul;
    BOOL inherit = FALSE;
    if (output == DetachedOutput::Discarded) {
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        nul = win32::Handle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, OPEN_EXISTING, 0, nullptr));
        if (!nul) return false;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul.Get();
        startup.hStdOutput = nul.Get();
        startup.hStdError = nul.Get();
        inherit = TRUE;
    }
    // A process group of its own keeps a Ctrl+C meant for this console away
    // from the program, which outlives this process.
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                        (output == DetachedOutput::Discarded ? DETACHED_PROCESS : 0);
    if (!::CreateProcessW(program.has_parent_path() ? file.c_str() : nullptr, commandLine.data(), nullptr, nullptr,
                          inherit, flags, nullptr, workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info))
        return false;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return true;
}

int CurrentProcessId() {
    return static_cast<int>(::GetCurrentProcessId());
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    // The C runtime keeps a copy of the environment (getenv) beside the
    // system's (GetEnvironmentVariable, the programs started); both take
    // the change.
    const std::wstring wideName = win32::Wide(name);
    const std::wstring wideValue = value ? win32::Wide(*value) : std::wstring();
    ::_wputenv_s(wideName.c_str(), wideValue.c_str());
    ::SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Split by the system's rules; the first is the program's own name.
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(win32::Utf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

namespace {

// The console of the program that started this one, opened once for the
// whole run; none when it has none.
HANDLE ParentConsole() {
    static const HANDLE console = [] {
        if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED)
            return INVALID_HANDLE_VALUE;
        return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    }();
    return console;
}

}  // namespace

void WriteOutput(std::FILE* stream, const std::string& text) {
    std::fflush(stream);
    HANDLE handle = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    const bool none = !handle || handle == INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    if (!none && !::GetConsoleMode(handle, &mode)) {
        // A file or a pipe: the bytes go as they are.
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        return;
    }
    // A program of the GUI subsystem started from a console has no handle:
    // the console is the parent's, if it has one.
    if (none) handle = ParentConsole();
    if (handle == INVALID_HANDLE_VALUE) return;
    // A console takes UTF-16 whatever its code page; bytes would be read in
    // that code page.
    const std::wstring wide = win32::Wide(text);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

bool IsTerminal(std::FILE* stream) {
    const HANDLE handle = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (!handle || handle == INVALID_HANDLE_VALUE) return ParentConsole() != INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

namespace {

// Windows calls the console's handler on a thread of its own already.
std::mutex stopMutex;
std::function<void()> onStopRequest;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    std::lock_guard lock(stopMutex);
    if (!onStopRequest) return FALSE;
    onStopRequest();
    return TRUE;
}

}  // namespace

struct StopRequests::State {};

StopRequests::StopRequests(std::function<void()> onStop) : state_(std::make_unique<State>()) {
    {
        std::lock_guard lock(stopMutex);
        onStopRequest = std::move(onStop);
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopRequests::~StopRequests() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    std::lock_guard lock(stopMutex);
    onStopRequest = nullptr;
}

}  // namespace orv::platform
