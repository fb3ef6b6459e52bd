#include "gui/win32/MessageBox.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/Text.h"

namespace orv {
namespace {

using platform::win32::Wide;

struct ButtonSpec {
    int id;
    const wchar_t* label;
    MsgResult result;
};

std::vector<ButtonSpec> Buttons(MsgButtons buttons) {
    const ButtonSpec ok{IDOK, L"OK", MsgResult::Ok}, yes{IDYES, L"Так", MsgResult::Yes}, no{IDNO, L"Ні", MsgResult::No},
        cancel{IDCANCEL, L"Скасувати", MsgResult::Cancel};
    switch (buttons) {
        case MsgButtons::Ok: return {ok};
        case MsgButtons::OkCancel: return {ok, cancel};
        case MsgButtons::YesNo: return {yes, no};
        case MsgButtons::YesNoCancel: return {yes, no, cancel};
    }
    return {ok};
}

// What Esc or the close button answers.
MsgResult EscapeResult(MsgButtons buttons) {
    return buttons == MsgButtons::Ok ? MsgResult::Ok : buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Cancel;
}

LPCWSTR SystemIcon(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::None: return nullptr;
        case MsgIcon::Error: return IDI_ERROR;
        case MsgIcon::Warning: return IDI_WARNING;
        case MsgIcon::Question: return IDI_QUESTION;
        case MsgIcon::Information: return IDI_INFORMATION;
    }
    return nullptr;
}

// The state of one open box, kept with its window.
struct BoxState {
    const std::vector<ButtonSpec>* buttons;
    MsgResult escape;
    MsgResult result;
    bool done = false;
};

LRESULT CALLBACK BoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<BoxState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_COMMAND:
            if (state && HIWORD(wParam) == BN_CLICKED) {
                state->result = state->escape;
                for (const ButtonSpec& b : *state->buttons)
                    if (b.id == LOWORD(wParam)) state->result = b.result;
                state->done = true;
                return 0;
            }
            break;
        case WM_CLOSE:
            if (state) {
                state->result = state->escape;
                state->done = true;
            }
            return 0;
        case WM_CTLCOLORSTATIC:
            ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterBoxClass() {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = BoxProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kMessageBoxClass;
        return ::RegisterClassW(&wc) != 0;
    }();
    return registered;
}

MsgResult DefaultButton(MsgButtons buttons) {
    return Buttons(buttons).front().result;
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
    if (IsHeadless() || !RegisterBoxClass()) {
        std::fprintf(stderr, "%s\n%s\n\n", box.caption.c_str(), box.text.c_str());
        std::fflush(stderr);
        return DefaultButton(box.buttons);
    }
    // The static control breaks lines at CR LF.
    std::wstring text;
    for (const wchar_t ch : Wide(box.text)) {
        if (ch == L'\n' && (text.empty() || text.back() != L'\r')) text += L'\r';
        text += ch;
    }

    const std::vector<ButtonSpec> buttons = Buttons(box.buttons);
    constexpr int kMargin = 12, kIcon = 32, kButtonW = 75, kButtonH = 23, kGap = 6, kMaxTextW = 420;
    HFONT font = WizardFont();

    // The text's size, wrapped at the widest a box may be.
    RECT textRect{0, 0, kMaxTextW, 0};
    {
        HDC dc = ::GetDC(nullptr);
        HGDIOBJ old = ::SelectObject(dc, font);
        ::DrawTextW(dc, text.c_str(), int(text.size()), &textRect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        ::SelectObject(dc, old);
        ::ReleaseDC(nullptr, dc);
    }
    const LPCWSTR iconName = SystemIcon(box.icon);
    const int textX = kMargin + (iconName ? kIcon + kMargin : 0);
    const int textH = std::max<int>(textRect.bottom, iconName ? kIcon : 0);
    const int buttonsW = int(buttons.size()) * kButtonW + int(buttons.size() - 1) * kGap;
    const int clientW = std::max({textX + int(textRect.right) + kMargin, buttonsW + 2 * kMargin, 220});
    const int clientH = kMargin + textH + kMargin + kButtonH + kMargin;

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | (box.topMost ? WS_EX_TOPMOST : 0);
    RECT outer{0, 0, clientW, clientH};
    ::AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    const int outerW = outer.right - outer.left, outerH = outer.bottom - outer.top;
    RECT area{};
    if (owner && ::IsWindowVisible(owner))
        ::GetWindowRect(owner, &area);
    else
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int x = area.left + (area.right - area.left - outerW) / 2;
    const int y = area.top + (area.bottom - area.top - outerH) / 2;

    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    HWND window = ::CreateWindowExW(exStyle, kMessageBoxClass, Wide(box.caption).c_str(), style, x, y, outerW, outerH,
                                    owner, nullptr, instance, nullptr);
    if (!window) {
        std::fprintf(stderr, "%s\n%s\n\n", box.caption.c_str(), box.text.c_str());
        return DefaultButton(box.buttons);
    }
    BoxState state{&buttons, EscapeResult(box.buttons), EscapeResult(box.buttons)};
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

    const auto child = [&](const wchar_t* cls, const wchar_t* title, DWORD childStyle, int cx, int cy, int cw, int ch,
                           int id) {
        HWND w = ::CreateWindowExW(0, cls, title, WS_CHILD | WS_VISIBLE | childStyle, cx, cy, cw, ch, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return w;
    };
    if (iconName) {
        HWND icon = child(L"STATIC", nullptr, SS_ICON, kMargin, kMargin, kIcon, kIcon, 0);
        ::SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconW(nullptr, iconName)), 0);
    }
    child(L"STATIC", text.c_str(), SS_LEFT | SS_NOPREFIX, textX, kMargin + (textH - int(textRect.bottom)) / 2,
          int(textRect.right), int(textRect.bottom), 0);
    HWND first = nullptr;
    int bx = clientW - kMargin - buttonsW;
    for (const ButtonSpec& b : buttons) {
        HWND button = child(L"BUTTON", b.label, WS_TABSTOP | (first ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON), bx,
                            clientH - kMargin - kButtonH, kButtonW, kButtonH, b.id);
        if (!first) first = button;
        bx += kButtonW + kGap;
    }

    const bool ownerEnabled = owner && ::IsWindowEnabled(owner);
    if (ownerEnabled) ::EnableWindow(owner, FALSE);
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    ::SetFocus(first);

    MSG msg;
    bool quit = false;
    while (!state.done) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            quit = got == 0;
            break;
        }
        // Enter presses the button that has the focus, Esc answers as the
        // close button does; Tab moves between the buttons.
        if (msg.message == WM_KEYDOWN && (msg.hwnd == window || ::IsChild(window, msg.hwnd))) {
            if (msg.wParam == VK_ESCAPE) {
                ::SendMessageW(window, WM_CLOSE, 0, 0);
                continue;
            }
            if (msg.wParam == VK_RETURN) {
                HWND focus = ::GetFocus();
                if (::GetParent(focus) == window) ::SendMessageW(focus, BM_CLICK, 0, 0);
                continue;
            }
        }
        if (::IsDialogMessageW(window, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    if (ownerEnabled) ::EnableWindow(owner, TRUE);
    ::DestroyWindow(window);
    if (owner) ::SetActiveWindow(owner);
    // The end of the program asked for while the box was open reaches the
    // loop that waits for it.
    if (quit) ::PostQuitMessage(int(msg.wParam));
    return state.result;
}

}  // namespace orv
