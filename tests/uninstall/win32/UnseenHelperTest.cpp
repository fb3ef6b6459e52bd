// The helper that replaces the wizard's files runs unseen: while it waits
// for a file that is still in use, no window of its own and no console
// window opened for it is among the desktop's top-level windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/RecordingProgram.h"
#include "common/TempEnvironment.h"
#include "e2e/Wait.h"
#include "platform/FileSystem.h"
#include "uninstall/SelfReplacement.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

struct TopLevelWindow {
    std::wstring className;
    std::wstring title;
    std::wstring program;  // the file name of the process that owns it
};

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(::towlower(c)); });
    return text;
}

// The visible top-level windows of the desktop, as EnumWindows lists them.
std::vector<TopLevelWindow> VisibleWindows() {
    std::vector<TopLevelWindow> windows;
    ::EnumWindows(
        [](HWND window, LPARAM list) -> BOOL {
            if (!::IsWindowVisible(window)) return TRUE;
            TopLevelWindow found;
            wchar_t text[512] = {};
            ::GetClassNameW(window, text, 512);
            found.className = text;
            ::GetWindowTextW(window, text, 512);
            found.title = text;
            DWORD id = 0;
            ::GetWindowThreadProcessId(window, &id);
            if (HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) {
                DWORD size = 512;
                if (::QueryFullProcessImageNameW(process, 0, text, &size))
                    found.program = fs::path(std::wstring(text, size)).filename().wstring();
                ::CloseHandle(process);
            }
            reinterpret_cast<std::vector<TopLevelWindow>*>(list)->push_back(found);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// A window that the helper shows: one of its own process, or a console
// window (Wine's or Windows' class) opened for it, whose title names it.
bool HelperWindowShown() {
    for (const TopLevelWindow& window : VisibleWindows()) {
        if (Lower(window.program).starts_with(L"scopy")) return true;
        const bool console = window.className == L"WineConsoleClass" || window.className == L"ConsoleWindowClass";
        if (console && Lower(window.title).find(L"scopy") != std::wstring::npos) return true;
    }
    return false;
}

TEST(UnseenHelperTest, AWaitingHelperShowsNoWindow) {
    test::TempEnvironment env;
    const fs::path temp = env.Path("tmp") / "temp";
    fs::create_directories(temp);
    env.SetTemp(temp);

    // The listing sees the windows of this desktop: a window of this
    // program's own, shown for the purpose, is among them.
    const HWND probe = ::CreateWindowExW(0, L"STATIC", L"orvsetup window probe", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 120,
                                         40, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(probe, nullptr);
    const auto windows = VisibleWindows();
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [](const TopLevelWindow& w) {
        return w.title == L"orvsetup window probe" && Lower(w.className) == L"static";
    }));
    ::DestroyWindow(probe);

    const fs::path target = env.Path("home") / "Orvana" / "orvsetup.exe";
    const fs::path copy = temp / "orvsetup.exe.new";
    test::WriteRecordingProgram(target, "old");
    test::WriteRecordingProgram(copy, "new");
    auto hold = test::HoldInUse(target);
    ASSERT_TRUE(hold);
    // The wizard that starts the helper is a program of the GUI subsystem,
    // with no console that a console program could share: nor is this one
    // from here on, so that a helper of the console subsystem would get a
    // console window of its own, as it would from the wizard.
    ::FreeConsole();
    ASSERT_TRUE(StartSelfReplacement({copy.string(), target.string()}));
    // The helper waits as long as the file is held: a window opened with it
    // would be there by then.
    EXPECT_FALSE(test::WaitUntil(HelperWindowShown, std::chrono::seconds(3)));
    EXPECT_TRUE(platform::IsFileInUse(temp / "scopy.exe")) << "the helper ended before the windows were listed";
    hold.reset();
    EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(test::StartedNote(target)); }));
    EXPECT_FALSE(HelperWindowShown());
}

}  // namespace
}  // namespace orv
