#include "gui/win32/MessageBox.h"

#include <commctrl.h>

#include <cstdio>
#include <string>

#include "platform/win32/Text.h"

namespace orv {

namespace {

using platform::win32::Wide;

UINT ButtonsFlag(MsgButtons buttons) {
    switch (buttons) {
        case MsgButtons::Ok: return MB_OK;
        case MsgButtons::OkCancel: return MB_OKCANCEL;
        case MsgButtons::YesNo: return MB_YESNO;
        case MsgButtons::YesNoCancel: return MB_YESNOCANCEL;
    }
    return MB_OK;
}

UINT IconFlag(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::None: return 0;
        case MsgIcon::Error: return MB_ICONERROR;
        case MsgIcon::Warning: return MB_ICONWARNING;
        case MsgIcon::Question: return MB_ICONQUESTION;
        case MsgIcon::Information: return MB_ICONINFORMATION;
    }
    return 0;
}

MsgResult DefaultButton(MsgButtons buttons) {
    return buttons == MsgButtons::Ok || buttons == MsgButtons::OkCancel ? MsgResult::Ok : MsgResult::Yes;
}

// The box of this thread that is being opened: the hook that renames its
// buttons has no other way to reach it.
struct OpeningBox {
    bool topMost = false;
    HWND box = nullptr;
    HHOOK hook = nullptr;
};
thread_local OpeningBox* opening = nullptr;

// The box's own window procedure, in front of the system's: a box without
// «Скасувати» that asks Yes or No cannot be answered by Esc or by closing
// it, as Windows has it; the system's dialog code here answers both with
// IDCANCEL all the same.
LRESULT CALLBACK BoxSubclass(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    const bool cancel = (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) ||
                        (message == WM_SYSCOMMAND && (wParam & 0xfff0) == SC_CLOSE) || message == WM_CLOSE;
    if (cancel && !::GetDlgItem(box, IDCANCEL) && ::GetDlgItem(box, IDYES)) return 0;
    return ::DefSubclassProc(box, message, wParam, lParam);
}

// Catches the box as it is first activated, before it is drawn: its
// buttons get the wizard's Ukrainian labels instead of the system
// language's.
LRESULT CALLBACK RenameButtons(int code, WPARAM wParam, LPARAM lParam) {
    OpeningBox* state = opening;
    if (code == HCBT_ACTIVATE && state && !state->box) {
        HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t cls[16] = {};
        ::GetClassNameW(window, cls, 16);
        if (std::wstring(cls) == kMessageBoxClass) {
            state->box = window;
            const struct {
                int id;
                const wchar_t* label;
            } labels[] = {{IDOK, L"OK"}, {IDYES, L"Так"}, {IDNO, L"Ні"}, {IDCANCEL, L"Скасувати"}};
            for (const auto& l : labels)
                if (HWND button = ::GetDlgItem(window, l.id)) ::SetWindowTextW(button, l.label);
            ::SetWindowSubclass(window, BoxSubclass, 1, 0);
            // Not every implementation of the box takes MB_TOPMOST.
            if (state->topMost)
                ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
    }
    return ::CallNextHookEx(state ? state->hook : nullptr, code, wParam, lParam);
}

}  // namespace

HFONT WizardFont(bool bold, int pixels) {
    static HFONT fonts[2][32] = {};
    HFONT& font = fonts[bold ? 1 : 0][pixels & 31];
    if (!font)
        font = ::CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                             L"Tahoma");
    return font;
}

bool IsHeadless() {
    // A service's window station shows nothing to anybody.
    USEROBJECTFLAGS flags{};
    HWINSTA station = ::GetProcessWindowStation();
    if (station && ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return (flags.dwFlags & WSF_VISIBLE) == 0;
    return false;
}

MsgResult ShowMessageBox(const MessageBoxSpec& box) {
    return ShowMessageBox(box, nullptr);
}

MsgResult ShowMessageBox(const MessageBoxSpec& box, HWND owner) {
    if (IsHeadless()) {
        std::fprintf(stderr, "%s\n%s\n\n", box.caption.c_str(), box.text.c_str());
        std::fflush(stderr);
        return DefaultButton(box.buttons);
    }
    // The system's box: its sound, its keys (Ctrl+C copies the text), its
    // place for accessibility tools. Owned by the wizard's window it is
    // modal to it; without an owner it belongs to no window, and comes to
    // the front.
    UINT flags = ButtonsFlag(box.buttons) | IconFlag(box.icon) | (box.topMost ? MB_TOPMOST : 0);
    if (!owner) flags |= MB_SETFOREGROUND | MB_TASKMODAL;
    OpeningBox state;
    state.topMost = box.topMost;
    OpeningBox* const outer = opening;
    opening = &state;
    state.hook = ::SetWindowsHookExW(WH_CBT, RenameButtons, nullptr, ::GetCurrentThreadId());
    const int pressed = ::MessageBoxW(owner, Wide(box.text).c_str(), Wide(box.caption).c_str(), flags);
    if (state.hook) ::UnhookWindowsHookEx(state.hook);
    opening = outer;
    switch (pressed) {
        case IDYES: return MsgResult::Yes;
        case IDNO: return MsgResult::No;
        case IDCANCEL: return box.buttons == MsgButtons::Ok ? MsgResult::Ok : MsgResult::Cancel;
        case IDOK: return MsgResult::Ok;
    }
    // The box could not be shown at all: what the box says goes to the
    // error output, and the default button answers.
    std::fprintf(stderr, "%s\n%s\n\n", box.caption.c_str(), box.text.c_str());
    std::fflush(stderr);
    return DefaultButton(box.buttons);
}

}  // namespace orv
