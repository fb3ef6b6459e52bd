#include "platform/ChildProcess.h"

#include "Internal.h"

#include <map>
#include <stdexcept>

namespace orv::platform {

namespace {

// The handles of the children started here, by process id: the header keeps
// only the id, and the open handle keeps the id from being given to another
// process until the child has been waited for.
std::mutex processesMutex;
std::map<int, HANDLE> processes;

HANDLE ProcessOf(int pid) {
    std::lock_guard lock(processesMutex);
    const auto found = processes.find(pid);
    return found == processes.end() ? nullptr : found->second;
}

void Forget(int pid) {
    std::lock_guard lock(processesMutex);
    const auto found = processes.find(pid);
    if (found == processes.end()) return;
    ::CloseHandle(found->second);
    processes.erase(found);
}

// A pipe whose writing end the child inherits.
void MakePipe(win32::Handle& reading, win32::Handle& writing) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &inheritable, 0)) throw std::runtime_error("pipe");
    ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    reading = win32::Handle(r);
    writing = win32::Handle(w);
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
    win32::Handle outRead, outWrite, errRead, errWrite;
    MakePipe(outRead, outWrite);
    MakePipe(errRead, errWrite);
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    win32::Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, 0, nullptr));

    std::wstring commandLine = win32::QuoteArgument(program.native());
    for (const std::string& arg : args) commandLine += L" " + win32::QuoteArgument(win32::Wide(arg));
    std::wstring block;
    for (const std::string& entry : env) block += win32::Wide(entry) + L'\0';
    block += L'\0';

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.Get();
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
    PROCESS_INFORMATION info{};
    // The program is found from the command line, as a command would be: a
    // name without an extension gets ".exe", so callers can name programs
    // the same way on every system.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                          nullptr, &startup, &info))
        return;
    ::CloseHandle(info.hThread);
    pid_ = static_cast<int>(info.dwProcessId);
    {
        std::lock_guard lock(processesMutex);
        processes[pid_] = info.hProcess;
    }
    openStreams_ = 2;
    // The writing ends close here, so that the readers see the end of the
    // streams when the child (and whatever inherited them) has ended.
    outWrite = win32::Handle();
    errWrite = win32::Handle();
    outThread_ = std::thread([this, fd = win32::HandleToInt(outRead.Release())] { Reader(fd, out_); });
    errThread_ = std::thread([this, fd = win32::HandleToInt(errRead.Release())] { Reader(fd, err_); });
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !exitCode_) {
        if (HANDLE process = ProcessOf(pid_)) {
            ::TerminateProcess(process, 1);
            ::WaitForSingleObject(process, INFINITE);
        }
    }
    if (outThread_.joinable()) outThread_.join();
    if (errThread_.joinable()) errThread_.join();
    if (pid_ > 0) Forget(pid_);
}

void ChildProcess::Reader(int fd, std::string& sink) {
    const HANDLE pipe = win32::IntToHandle(fd);
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
        std::lock_guard lock(mutex_);
        sink.append(buf, n);
        changed_.notify_all();
    }
    ::CloseHandle(pipe);
    std::lock_guard lock(mutex_);
    --openStreams_;
    changed_.notify_all();
}

bool ChildProcess::Reap() {
    const HANDLE process = ProcessOf(pid_);
    if (!process || ::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return false;
    exitCode_ = static_cast<int>(code);
    return true;
}

bool ChildProcess::Interrupt() {
    return false;
}

}  // namespace orv::platform
