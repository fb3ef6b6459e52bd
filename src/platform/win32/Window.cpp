#include "platform/Window.h"

#include "Internal.h"
#include "platform/win32/Window.h"

namespace orv::platform {

UINT win32::ForegroundMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"ORVSETUP_FOREGROUND");
    return message;
}

namespace {

using win32::ForegroundMessage;

// The endpoint's window keeps the messages for Poll: closing is left to the
// owner, who decides whether it may close now.
LRESULT CALLBACK EndpointProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* inbox = reinterpret_cast<std::vector<std::string>*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (inbox && message == WM_CLOSE) {
        inbox->push_back(kMsgClose);
        return 0;
    }
    if (inbox && message == ForegroundMessage() && message != 0) {
        inbox->push_back(kMsgForeground);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool HasDisplay() {
    // Every interactive session of Windows has a desktop to show windows on.
    return true;
}

bool WindowExists(const std::string& windowClass) {
    return !windowClass.empty() && ::FindWindowW(win32::Wide(windowClass).c_str(), nullptr) != nullptr;
}

bool PostWindowMessage(const std::string& windowClass, const std::string& message) {
    if (windowClass.empty()) return false;
    const HWND window = ::FindWindowW(win32::Wide(windowClass).c_str(), nullptr);
    if (!window) return false;
    if (message == kMsgClose) return ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (message == kMsgForeground) {
        // Only the process in the foreground may hand the foreground on, so
        // the sender brings the window up and tells its owner.
        if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
        ::SetForegroundWindow(window);
        return ::PostMessageW(window, ForegroundMessage(), 0, 0);
    }
    return false;
}

std::unique_ptr<WindowEndpoint> WindowEndpoint::Open(const std::string& windowClass) {
    if (windowClass.empty()) return nullptr;
    const std::wstring name = win32::Wide(windowClass);
    WNDCLASSW wc{};
    wc.lpfnWndProc = EndpointProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = name.c_str();
    if (!::RegisterClassW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    // A hidden top-level window: FindWindow sees it, the user does not.
    const HWND window =
        ::CreateWindowExW(0, name.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return nullptr;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new std::vector<std::string>));
    // Window handles, like kernel handles, carry only 32 significant bits.
    return std::unique_ptr<WindowEndpoint>(
        new WindowEndpoint(win32::HandleToInt(reinterpret_cast<HANDLE>(window)), windowClass));
}

WindowEndpoint::~WindowEndpoint() {
    const HWND window = reinterpret_cast<HWND>(win32::IntToHandle(fd_));
    delete reinterpret_cast<std::vector<std::string>*>(::SetWindowLongPtrW(window, GWLP_USERDATA, 0));
    ::DestroyWindow(window);
    ::UnregisterClassW(win32::Wide(path_).c_str(), ::GetModuleHandleW(nullptr));
}

std::vector<std::string> WindowEndpoint::Poll() {
    const HWND window = reinterpret_cast<HWND>(win32::IntToHandle(fd_));
    MSG message;
    while (::PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    std::vector<std::string> arrived;
    if (auto* inbox = reinterpret_cast<std::vector<std::string>*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
        arrived.swap(*inbox);
    return arrived;
}

int WindowEndpoint::Descriptor() const {
    // Windows delivers the messages through the thread's message queue,
    // which every event loop there watches already.
    return -1;
}

}  // namespace orv::platform
