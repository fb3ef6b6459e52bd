#include "gui/win32/WizardWindow.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "gui/Layout.h"
#include "gui/win32/MessageBox.h"
#include "gui/win32/Pictures.h"
#include "platform/win32/Text.h"
#include "platform/win32/Window.h"
#include "wizard/FormORVSetup.h"

namespace orv {
namespace {

using platform::win32::Utf8;
using platform::win32::Wide;

// Other processes find the wizard by its window's class: a second wizard
// brings it to the front, the uninstallation asks it to close.
constexpr const wchar_t* kFrameClass = L"TfrmORVSetup";
constexpr const wchar_t* kPageClass = L"OrvWizardPage";
// A posted call waits in posted_; this message says one is there.
constexpr UINT kPostedCall = WM_APP + 1;
constexpr COLORREF kWhite = RGB(0xff, 0xff, 0xff);
constexpr COLORREF kAlert = RGB(0xff, 0x00, 0x00);
constexpr COLORREF kFooterText = RGB(0x80, 0x80, 0x80);

WizardWindow* Owner(HWND window) {
    return reinterpret_cast<WizardWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The edit controls break lines at CR LF.
std::wstring JoinLines(const std::vector<std::string>& lines, std::size_t from = 0) {
    std::wstring text;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) text += L"\r\n";
        text += Wide(lines[i]);
    }
    return text;
}

std::wstring WindowText(HWND window) {
    std::wstring text(std::size_t(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(std::size_t(::GetWindowTextW(window, text.data(), int(text.size()))));
    return text;
}

// What a memo's edit control shows. Wrapped lines count: the control
// counts the lines it shows.
MemoMetrics Measure(HWND memo) {
    MemoMetrics m;
    m.lines = int(::SendMessageW(memo, EM_GETLINECOUNT, 0, 0));
    m.firstVisible = int(::SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0));
    RECT client{};
    ::GetClientRect(memo, &client);
    HDC dc = ::GetDC(memo);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(memo, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::SelectObject(dc, old);
    ::ReleaseDC(memo, dc);
    m.visibleLines = int(client.bottom) / std::max(1, int(tm.tmHeight));
    return m;
}

// The folder the folder dialog opens at: the one given, or else its nearest
// parent that exists, as a first installation proposes a folder that is
// not there yet; empty when none of them exists.
std::wstring NearestExistingFolder(std::wstring folder) {
    while (!folder.empty()) {
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return folder;
        const std::size_t slash = folder.find_last_of(L"\\/");
        if (slash == std::wstring::npos) return {};
        std::wstring parent = folder.substr(0, slash);
        // "C:" alone would be the drive's current folder, not its root.
        if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
        if (parent == folder) return {};
        folder = std::move(parent);
    }
    return {};
}

bool IsEdit(ControlKind kind) {
    return kind == ControlKind::TextEdit || kind == ControlKind::MaskEdit;
}

bool TakesFocus(ControlKind kind) {
    return kind == ControlKind::Button || kind == ControlKind::CheckBox || kind == ControlKind::RadioButton ||
           IsEdit(kind) || kind == ControlKind::Memo;
}

}  // namespace

// The window keeps its size and its place on the screen while the wizard
// runs: it has the system menu only, no minimise or maximise button and no
// sizing border.
constexpr DWORD kFrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

WizardWindow::WizardWindow() {
    static const bool registered = [] {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        ::InitCommonControlsEx(&controls);
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSW frame{};
        frame.lpfnWndProc = FrameProc;
        frame.hInstance = instance;
        frame.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // The program's own icon (the wizard's resource "ORVSETUP"), which
        // the frame's caption and the task bar show; a program built
        // without it, such as a test, shows the system's.
        frame.hIcon = ::LoadIconW(instance, L"ORVSETUP");
        if (!frame.hIcon) frame.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
        frame.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        frame.lpszClassName = kFrameClass;
        WNDCLASSW page = frame;
        page.lpfnWndProc = PageProc;
        page.hIcon = nullptr;
        page.lpszClassName = kPageClass;
        return ::RegisterClassW(&frame) != 0 && ::RegisterClassW(&page) != 0;
    }();
    if (!registered) throw std::runtime_error("Неможливо зареєструвати класи вікон майстра");

    RECT outer{0, 0, kClientWidth, kClientHeight};
    ::AdjustWindowRectEx(&outer, kFrameStyle, FALSE, 0);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    frame_ = ::CreateWindowExW(0, kFrameClass, L"", kFrameStyle, CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left,
                               outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
    if (!frame_) throw std::runtime_error("Неможливо створити вікно майстра");
    ::SetWindowLongPtrW(frame_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    for (int i = 0; i <= kPageFinal; ++i) {
        HWND page = ::CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0,
                                      kClientWidth, kPagesHeight, frame_,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(1000 + i)), instance, nullptr);
        ::SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        pages_.push_back(page);
    }
}

WizardWindow::~WizardWindow() {
    if (frame_) {
        ::SetWindowLongPtrW(frame_, GWLP_USERDATA, 0);
        for (HWND page : pages_) ::SetWindowLongPtrW(page, GWLP_USERDATA, 0);
        ::DestroyWindow(frame_);
    }
}

void WizardWindow::Attach(TfrmORVSetup& form) {
    form_ = &form;
    for (Control* c : form.Controls()) {
        auto b = std::make_unique<Bound>();
        b->control = c;
        if (c->kind == ControlKind::Page) continue;
        if (c->kind != ControlKind::PageControl) {
            b->window = CreateControl(*c);
            if (!b->window) continue;
        }
        bound_.push_back(std::move(b));
    }
    std::vector<const Control*> focusable;
    for (const auto& b : bound_)
        if (TakesFocus(b->control->kind)) focusable.push_back(b->control);
    for (const Control* c : TabOrder(focusable)) tabOrder_.push_back(Find(*c));
    SyncAll();
}

HWND WizardWindow::CreateControl(Control& c) {
    HWND parent = c.page >= 0 && c.page < int(pages_.size()) ? pages_[std::size_t(c.page)] : frame_;
    const Place* place = PlaceOf(c.name);
    if (!place) {
        // A control the layout does not know yet stays out of sight rather
        // than covering another one.
        std::fprintf(stderr, "orvsetup: no place for the control %s\n", c.name.c_str());
        return nullptr;
    }
    const int y = place->y + (parent == frame_ ? kPagesHeight : 0);
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD;
    DWORD exStyle = 0;
    switch (c.kind) {
        case ControlKind::Label:
            style |= SS_NOPREFIX | ((c.wordWrap || (place->style & kWrap)) ? SS_LEFT : SS_LEFTNOWORDWRAP);
            break;
        case ControlKind::Image: style |= SS_OWNERDRAW; break;
        case ControlKind::Button:
            cls = L"BUTTON";
            style |= BS_PUSHBUTTON;
            break;
        // The model decides the state of the boxes: they do not toggle
        // themselves.
        case ControlKind::CheckBox:
            cls = L"BUTTON";
            style |= BS_CHECKBOX;
            break;
        case ControlKind::RadioButton:
            cls = L"BUTTON";
            style |= BS_RADIOBUTTON;
            break;
        case ControlKind::TextEdit:
        case ControlKind::MaskEdit:
            cls = L"EDIT";
            style |= ES_AUTOHSCROLL | (c.readOnly ? ES_READONLY : 0) | (c.password ? ES_PASSWORD : 0);
            // The one mask of the form takes digits only; an empty value
            // stays possible.
            if (c.mask == "\\d+") style |= ES_NUMBER;
            exStyle = WS_EX_CLIENTEDGE;
            break;
        case ControlKind::Memo:
            cls = L"EDIT";
            style |= ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | (c.readOnly ? ES_READONLY : 0);
            if (!(place->style & kNoFrame)) exStyle = WS_EX_CLIENTEDGE;
            break;
        case ControlKind::ProgressBar: cls = PROGRESS_CLASSW; break;
        case ControlKind::PageControl:
        case ControlKind::Page: return nullptr;
    }
    HWND w = ::CreateWindowExW(exStyle, cls, L"", style, place->x, y, place->w, place->h, parent, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    if (!w) return nullptr;
    const bool bold = place->style & (kTitle | kBigTitle);
    ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(WizardFont(bold, (place->style & kBigTitle) ? 16 : 11)),
                   FALSE);
    if (c.password) ::SendMessageW(w, EM_SETPASSWORDCHAR, L'*', 0);
    if (c.kind == ControlKind::ProgressBar) ::SendMessageW(w, PBM_SETRANGE32, 0, 1000);
    return w;
}

HWND WizardWindow::WindowOf(const std::string& name) const {
    for (const auto& b : bound_)
        if (b->control->name == name) return b->window;
    return nullptr;
}

WizardWindow::Bound* WizardWindow::Find(const Control& c) {
    for (auto& b : bound_)
        if (b->control == &c) return b.get();
    return nullptr;
}

WizardWindow::Bound* WizardWindow::Find(HWND window) {
    if (!window) return nullptr;
    for (auto& b : bound_)
        if (b->window == window) return b.get();
    return nullptr;
}

LRESULT CALLBACK WizardWindow::FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WizardWindow* self = Owner(window);
    if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    if (self->OnControlMessage(window, message, wParam, lParam, result)) return result;
    return self->OnFrameMessage(message, wParam, lParam);
}

LRESULT CALLBACK WizardWindow::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WizardWindow* self = Owner(window);
    if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    if (self->OnControlMessage(window, message, wParam, lParam, result)) return result;
    if (message == WM_PAINT) {
        self->PaintPage(window);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT WizardWindow::OnFrameMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            // The form decides: during a task it only asks whether to stop.
            if (!closing_ && form_ && !form_->Closed()) Dispatch([this] { form_->Close(); });
            return 0;
        case WM_ACTIVATE:
            // The control that had the focus gets it back when the window
            // is active again, after a message box or another program.
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = ::GetFocus();
                if (focus && ::IsChild(frame_, focus)) lastFocus_ = focus;
                return 0;
            }
            if (lastFocus_ && ::IsWindow(lastFocus_) && ::IsWindowVisible(lastFocus_) && ::IsWindowEnabled(lastFocus_)) {
                ::SetFocus(lastFocus_);
                return 0;
            }
            break;
        case kPostedCall:
            if (!posted_.empty()) {
                std::function<void()> fn = std::move(posted_.front());
                posted_.pop_front();
                Dispatch(fn);
            }
            return 0;
    }
    if (message == platform::win32::ForegroundMessage() && message != 0) {
        ShowInFront();
        return 0;
    }
    return ::DefWindowProcW(frame_, message, wParam, lParam);
}

bool WizardWindow::OnControlMessage(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
        case WM_COMMAND: {
            Bound* b = Find(reinterpret_cast<HWND>(lParam));
            if (!b) return false;
            const WORD code = HIWORD(wParam);
            if (code == BN_CLICKED && !IsEdit(b->control->kind)) Clicked(*b);
            if (code == EN_KILLFOCUS && IsEdit(b->control->kind)) CommitEdit(*b);
            result = 0;
            return true;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN: {
            Bound* b = Find(reinterpret_cast<HWND>(lParam));
            if (!b) return false;
            const Control& c = *b->control;
            const Place* place = PlaceOf(c.name);
            // The pictures' pages and the page headers are white, and so
            // is every field the user reads or types into.
            const bool onWhite =
                c.page >= 0 && (IsPictureSheet(c.page) || (place && place->y + place->h <= kHeaderHeight));
            const bool field = (IsEdit(c.kind) && c.enabled && !c.readOnly) ||
                               (c.kind == ControlKind::Memo && place && !(place->style & kNoFrame));
            const bool white = onWhite || field;
            HDC dc = reinterpret_cast<HDC>(wParam);
            COLORREF text = ::GetSysColor(c.enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
            if (place && (place->style & kFooter)) text = kFooterText;
            if (c.alert) text = kAlert;
            ::SetTextColor(dc, text);
            ::SetBkColor(dc, white ? kWhite : ::GetSysColor(COLOR_BTNFACE));
            result =
                reinterpret_cast<LRESULT>(white ? ::GetStockObject(WHITE_BRUSH) : ::GetSysColorBrush(COLOR_BTNFACE));
            return true;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            Bound* b = Find(item->hwndItem);
            if (!b) return false;
            const Place* place = PlaceOf(b->control->name);
            const bool onWhite = IsPictureSheet(b->control->page) || (place && place->y + place->h <= kHeaderHeight);
            ::FillRect(
                item->hDC, &item->rcItem,
                onWhite ? static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)) : ::GetSysColorBrush(COLOR_BTNFACE));
            DrawPicture(item->hDC, item->rcItem, b->control->picture);
            result = TRUE;
            return true;
        }
    }
    (void)parent;
    return false;
}

void WizardWindow::PaintPage(HWND page) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(page, &ps);
    const int index = int(std::find(pages_.begin(), pages_.end(), page) - pages_.begin());
    const auto line = [dc](int x, int y, int w) {
        // A sunken line: a dark one above a light one.
        RECT dark{x, y, x + w, y + 1}, light{x, y + 1, x + w, y + 2};
        ::FillRect(dc, &dark, ::GetSysColorBrush(COLOR_BTNSHADOW));
        ::FillRect(dc, &light, ::GetSysColorBrush(COLOR_BTNHIGHLIGHT));
    };
    if (IsPictureSheet(index)) {
        RECT all{0, 0, kClientWidth, kPagesHeight};
        ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    } else {
        RECT header{0, 0, kClientWidth, kHeaderHeight};
        ::FillRect(dc, &header, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        line(0, kHeaderHeight, kClientWidth);
    }
    // The line sits under the footer; the welcome page has no footer.
    if (index != kPageWelcome) {
        const int footerX = IsPictureSheet(index) ? 176 : 8;
        line(footerX, kFooterLineY, kClientWidth - 8 - footerX);
    }
    ::EndPaint(page, &ps);
}

void WizardWindow::Clicked(Bound& b) {
    Control& c = *b.control;
    // The boxes do not toggle themselves: the model turns them.
    Dispatch([&] { ApplyClick(form_->Controls(), c, !c.checked); });
}

void WizardWindow::CommitEdit(Bound& b) {
    Control& c = *b.control;
    std::string value = Utf8(WindowText(b.window));
    if (value == c.caption) return;
    Dispatch([&] { ApplyEdit(c, value); });
    // A refused value is replaced in the field even though the model did
    // not change.
    b.fresh = true;
    Sync(b);
}

void WizardWindow::Dispatch(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        ShowMessageBox({caption_, e.what(), MsgIcon::Error, MsgButtons::Ok}, frame_);
    }
    SyncAll();
}

void WizardWindow::SyncAll() {
    if (!form_) return;
    if (form_->Caption != caption_) {
        caption_ = form_->Caption;
        ::SetWindowTextW(frame_, Wide(caption_).c_str());
    }
    for (auto& b : bound_) Sync(*b);
}

void WizardWindow::Sync(Bound& b) {
    const Control& c = *b.control;
    Shown now = ShownOf(c);
    // A protocol grows to thousands of lines: they are compared in place and
    // the copy of what is shown is extended, not made anew.
    const bool linesChanged = c.kind == ControlKind::Memo && (b.fresh || c.lines != b.lines);
    if (!b.fresh && !linesChanged && now == b.shown) return;

    const Shown& was = b.shown;
    const bool all = b.fresh;
    HWND w = b.window;

    if (c.kind == ControlKind::PageControl) {
        if (all || now.pageIndex != was.pageIndex) {
            const int shown = std::clamp(now.pageIndex, 0, int(pages_.size()) - 1);
            // A focused control on the page that goes would keep the keys.
            HWND focus = ::GetFocus();
            for (int i = 0; i < int(pages_.size()); ++i)
                if (i != shown && focus && ::IsChild(pages_[std::size_t(i)], focus)) ::SetFocus(frame_);
            ::ShowWindow(pages_[std::size_t(shown)], SW_SHOWNA);
            for (int i = 0; i < int(pages_.size()); ++i)
                if (i != shown) ::ShowWindow(pages_[std::size_t(i)], SW_HIDE);
        }
        b.shown = std::move(now);
        b.fresh = false;
        return;
    }

    if (all || now.enabled != was.enabled) {
        if (!now.enabled && ::GetFocus() == w) ::SetFocus(frame_);
        ::EnableWindow(w, now.enabled);
        ::InvalidateRect(w, nullptr, TRUE);
    }
    if (all || now.visible != was.visible) {
        if (!now.visible && ::GetFocus() == w) ::SetFocus(frame_);
        ::ShowWindow(w, now.visible ? SW_SHOWNA : SW_HIDE);
    }

    switch (c.kind) {
        case ControlKind::Label:
            if (all || now.caption != was.caption) ::SetWindowTextW(w, Wide(now.caption).c_str());
            if (all || now.alert != was.alert) ::InvalidateRect(w, nullptr, TRUE);
            break;
        case ControlKind::Image:
            if (all || now.picture != was.picture) ::InvalidateRect(w, nullptr, TRUE);
            break;
        case ControlKind::Button:
            if (all || now.caption != was.caption) ::SetWindowTextW(w, Wide(now.caption).c_str());
            if (all || now.isDefault != was.isDefault) ShowDefaultLook();
            break;
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            if (all || now.caption != was.caption) ::SetWindowTextW(w, Wide(now.caption).c_str());
            ::SendMessageW(w, BM_SETCHECK, now.checked ? BST_CHECKED : BST_UNCHECKED, 0);
            break;
        case ControlKind::TextEdit:
        case ControlKind::MaskEdit:
            if (all || now.caption != was.caption) ::SetWindowTextW(w, Wide(now.caption).c_str());
            break;
        case ControlKind::Memo:
            if (linesChanged) {
                const auto& old = b.lines;
                const auto& lines = c.lines;
                if (!all && OnlyLastLineAndAddedChanged(old, lines)) {
                    const std::size_t last = old.size() - 1;
                    std::wstring added;
                    if (old[last] != lines[last]) {
                        // From the start of the last line to the end.
                        const LRESULT lastLine = ::SendMessageW(w, EM_GETLINECOUNT, 0, 0) - 1;
                        const LRESULT start = ::SendMessageW(w, EM_LINEINDEX, WPARAM(lastLine), 0);
                        ::SendMessageW(w, EM_SETSEL, WPARAM(start), -1);
                        added = Wide(lines[last]);
                    } else {
                        ::SendMessageW(w, EM_SETSEL, WPARAM(::GetWindowTextLengthW(w)), -1);
                    }
                    if (lines.size() > old.size()) added += L"\r\n" + JoinLines(lines, old.size());
                    ::SendMessageW(w, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
                    b.lines = lines;
                } else {
                    ::SetWindowTextW(w, JoinLines(lines).c_str());
                    b.lines = lines;
                }
                // The scroll bar is there when the text does not fit.
                const MemoMetrics m = Measure(w);
                ::ShowScrollBar(w, SB_VERT, m.lines > m.visibleLines);
            }
            break;
        case ControlKind::ProgressBar:
            if (all || now.position != was.position || now.maximum != was.maximum) {
                // Transfers are counted in bytes, beyond what the bar's int holds.
                const long long max = std::max(1LL, now.maximum);
                const long long pos = std::clamp(now.position, 0LL, max);
                ::SendMessageW(w, PBM_SETPOS, WPARAM(pos * 1000 / max), 0);
            }
            break;
        case ControlKind::PageControl:
        case ControlKind::Page: break;
    }
    b.shown = std::move(now);
    b.fresh = false;
}

void WizardWindow::Start() {
    RECT area{}, outer{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    ::GetWindowRect(frame_, &outer);
    const int w = outer.right - outer.left, h = outer.bottom - outer.top;
    ::SetWindowPos(frame_, nullptr, area.left + (area.right - area.left - w) / 2,
                   area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ::ShowWindow(frame_, SW_SHOW);
    ::UpdateWindow(frame_);
    Dispatch([this] { form_->FormShow(); });
    FocusFirst();
}

void WizardWindow::Run() {
    MSG msg;
    while (!closing_ && ::GetMessageW(&msg, nullptr, 0, 0) > 0) Pump(msg);
}

void WizardWindow::Pump(MSG& msg) {
    if (!OnKey(msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    if (::GetFocus() != lookFocus_) ShowDefaultLook();
}

void WizardWindow::ShowDefaultLook() {
    // As in a dialog, the push button that has the focus looks like the
    // default button, since Enter presses it; with the focus elsewhere the
    // default button looks so again.
    lookFocus_ = ::GetFocus();
    const Bound* focused = Find(lookFocus_);
    const bool onButton = focused && focused->control->kind == ControlKind::Button;
    for (const auto& b : bound_) {
        if (b->control->kind != ControlKind::Button) continue;
        const bool looks = onButton ? b.get() == focused : b->control->isDefault;
        const LONG_PTR style = ::GetWindowLongPtrW(b->window, GWL_STYLE);
        if (((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) != looks)
            ::SendMessageW(b->window, BM_SETSTYLE, looks ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    }
}

void WizardWindow::ShowInFront() {
    if (::IsIconic(frame_)) ::ShowWindow(frame_, SW_RESTORE);
    ::SetForegroundWindow(frame_);
    std::fprintf(stderr, "orvsetup: brought to the front\n");
    std::fflush(stderr);
}

bool WizardWindow::OnKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || !form_ || (msg.hwnd != frame_ && !::IsChild(frame_, msg.hwnd))) return false;
    switch (msg.wParam) {
        case VK_TAB: MoveFocus(::GetKeyState(VK_SHIFT) < 0); return true;
        case VK_RETURN: {
            // Enter clicks the push button that has the focus; elsewhere it
            // clicks the default button, with what an edit holds committed
            // first.
            Bound* focused = Find(::GetFocus());
            if (focused && focused->control->kind == ControlKind::Button) {
                Press(focused->control);
                return true;
            }
            if (focused && IsEdit(focused->control->kind)) CommitEdit(*focused);
            for (Control* c : form_->Controls())
                if (c->kind == ControlKind::Button && c->isDefault && Press(c)) break;
            return true;
        }
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            // In a group of radio buttons the arrows move the focus and the
            // choice together, round the group; elsewhere they stay with
            // the control.
            Bound* focused = Find(::GetFocus());
            if (!focused || !InRadioGroup(*focused)) return false;
            MoveInGroup(*focused, msg.wParam == VK_LEFT || msg.wParam == VK_UP);
            return true;
        }
        case VK_ESCAPE:
            // Esc clicks «Відміна» or «Вихід», whichever the page offers,
            // with the question that click asks during a task.
            if (Bound* b = Find(::GetFocus()); b && IsEdit(b->control->kind)) CommitEdit(*b);
            Press(form_->CancelButton);
            return true;
    }
    return false;
}

bool WizardWindow::Press(Control* button) {
    Bound* b = button ? Find(*button) : nullptr;
    if (!b || !::IsWindowVisible(b->window) || !::IsWindowEnabled(b->window)) return false;
    Clicked(*b);
    return true;
}

bool WizardWindow::Usable(const Bound& b) {
    return ::IsWindowVisible(b.window) && ::IsWindowEnabled(b.window);
}

bool WizardWindow::InRadioGroup(const Bound& b) {
    return b.control->kind == ControlKind::RadioButton && !b.control->group.empty();
}

bool WizardWindow::SameGroup(const Bound& a, const Bound& b) {
    return InRadioGroup(a) && InRadioGroup(b) && a.control->group == b.control->group;
}

bool WizardWindow::GroupEntry(const Bound& b) const {
    // Tab enters a group at its checked button, or at its first one when
    // none is checked.
    if (b.control->checked) return true;
    const Bound* first = nullptr;
    for (const Bound* other : tabOrder_) {
        if (!SameGroup(b, *other) || !Usable(*other)) continue;
        if (other->control->checked) return false;
        if (!first) first = other;
    }
    return first == &b;
}

void WizardWindow::MoveInGroup(Bound& from, bool back) {
    std::vector<Bound*> members;
    for (Bound* b : tabOrder_)
        if (b == &from || (SameGroup(from, *b) && Usable(*b))) members.push_back(b);
    const int count = int(members.size());
    const int at = int(std::find(members.begin(), members.end(), &from) - members.begin());
    Bound* next = members[std::size_t(((at + (back ? -1 : 1)) % count + count) % count)];
    if (next == &from) return;
    ::SetFocus(next->window);
    if (!next->control->checked) Clicked(*next);
}

void WizardWindow::FocusFirst() {
    // The default button takes the focus, as the default push button of a
    // dialog does; without one the first control in the tab order.
    for (Bound* b : tabOrder_)
        if (b->control->kind == ControlKind::Button && b->control->isDefault && Usable(*b)) {
            ::SetFocus(b->window);
            return;
        }
    for (Bound* b : tabOrder_)
        if (Usable(*b) && (!InRadioGroup(*b) || GroupEntry(*b))) {
            ::SetFocus(b->window);
            return;
        }
}

void WizardWindow::MoveFocus(bool back) {
    // Tab follows the layout; whatever is hidden or disabled, the other
    // pages included, is skipped, and a group of radio buttons is one stop.
    const int count = int(tabOrder_.size());
    if (count == 0) return;
    Bound* current = Find(::GetFocus());
    int at = int(std::find(tabOrder_.begin(), tabOrder_.end(), current) - tabOrder_.begin());
    if (at == count) at = back ? 0 : count - 1;
    for (int step = 1; step <= count; ++step) {
        Bound* next = tabOrder_[std::size_t(((at + (back ? -step : step)) % count + count) % count)];
        if (current && SameGroup(*current, *next)) continue;
        if (Usable(*next) && (!InRadioGroup(*next) || GroupEntry(*next))) {
            if (current && IsEdit(current->control->kind)) CommitEdit(*current);
            ::SetFocus(next->window);
            // An edit shows its whole text selected, as Tab leaves it on
            // Windows.
            if (IsEdit(next->control->kind)) ::SendMessageW(next->window, EM_SETSEL, 0, -1);
            return;
        }
    }
}

MsgResult WizardWindow::MessageBox(const MessageBoxSpec& box) {
    SyncAll();
    return ShowMessageBox(box, frame_);
}

std::optional<std::string> WizardWindow::SelectFolder(const std::string& caption, const std::string& initial) {
    // The prompt may run over several lines; a window title has one.
    std::string title = caption;
    std::replace(title.begin(), title.end(), '\r', ' ');
    std::replace(title.begin(), title.end(), '\n', ' ');
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::optional<std::string> chosen;
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                     reinterpret_cast<void**>(&dialog)))) {
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        dialog->SetTitle(Wide(title).c_str());
        IShellItem* start = nullptr;
        const std::wstring folder = NearestExistingFolder(Wide(initial));
        if (!folder.empty() && SUCCEEDED(::SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                                                       reinterpret_cast<void**>(&start)))) {
            dialog->SetFolder(start);
            start->Release();
        }
        IShellItem* result = nullptr;
        if (SUCCEEDED(dialog->Show(frame_)) && SUCCEEDED(dialog->GetResult(&result))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                chosen = Utf8(path);
                ::CoTaskMemFree(path);
            }
            result->Release();
        }
        dialog->Release();
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    return chosen;
}

std::optional<std::string> WizardWindow::OpenFile(const std::string& filter, const std::string& initial) {
    // "Name (*.x)|*.x|Other|*.*": the dialog takes the same pairs separated
    // by zero characters, with two at the end.
    std::wstring filters = Wide(filter);
    std::replace(filters.begin(), filters.end(), L'|', L'\0');
    filters.append(2, L'\0');
    std::wstring file(32768, L'\0');
    std::wstring folder;
    if (!initial.empty()) {
        const std::wstring start = Wide(initial);
        const std::size_t slash = start.find_last_of(L"\\/");
        folder = slash == std::wstring::npos ? std::wstring() : start.substr(0, slash);
        const std::wstring name = slash == std::wstring::npos ? start : start.substr(slash + 1);
        std::copy(name.begin(), name.begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t(name.size()), 32767),
                  file.begin());
    }
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = frame_;
    ofn.lpstrFilter = filters.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = DWORD(file.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameW(&ofn)) return std::nullopt;
    return Utf8(file.c_str());
}

void WizardWindow::ProcessMessages() {
    SyncAll();
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(int(msg.wParam));
            break;
        }
        Pump(msg);
    }
    if (::GetFocus() != lookFocus_) ShowDefaultLook();
}

std::chrono::milliseconds WizardWindow::UpdateInterval() const {
    // Often enough that the protocol flows and a click on Cancel is
    // answered at once, seldom enough that drawing costs next to nothing.
    return std::chrono::milliseconds(40);
}

void WizardWindow::Post(std::function<void()> fn) {
    posted_.push_back(std::move(fn));
    ::PostMessageW(frame_, kPostedCall, 0, 0);
}

void WizardWindow::Close() {
    closing_ = true;
    ::ShowWindow(frame_, SW_HIDE);
    // Wakes the message loop, which then ends.
    ::PostMessageW(frame_, WM_NULL, 0, 0);
}

MemoMetrics WizardWindow::Metrics(const Control& memo) {
    Bound* b = Find(memo);
    if (!b || memo.kind != ControlKind::Memo) return {};
    Sync(*b);
    return Measure(b->window);
}

void WizardWindow::ScrollMemo(const Control& memo, int lines) {
    if (Bound* b = Find(memo)) ::SendMessageW(b->window, EM_LINESCROLL, 0, lines);
}

void WizardWindow::SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace orv
