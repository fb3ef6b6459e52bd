// The native Windows window over the form model: every control gets a window
// in its place, the windows follow the model, and the user's actions reach
// the model's handlers, also while a task runs. Runs on a real desktop
// (under Wine: an X server such as Xvfb).
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/win32/MessageBox.h"
#include "gui/win32/WizardWindow.h"
#include "platform/Window.h"
#include "platform/win32/Text.h"
#include "wizard/FakeProcedures.h"
#include "wizard/FormORVSetup.h"
#include "gui/PageWalkCases.h"
#include "wizard/ScriptedUi.h"

namespace orv::test {
namespace {

using platform::win32::Utf8;
using platform::win32::Wide;

std::string Text(HWND window) {
    std::wstring text(std::size_t(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(std::size_t(::GetWindowTextW(window, text.data(), int(text.size()))));
    return Utf8(text);
}

std::string ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return Utf8(name);
}

// Answers the message boxes that open while it lives: each box's caption,
// text and button labels are noted, then the button labelled `press` is
// clicked (or, with an empty label, Esc is pressed). With escFirst, Esc is
// pressed first, and a box still open after it is noted as such.
class BoxAnswerer {
public:
    struct Seen {
        std::string caption, text;
        std::vector<std::string> buttons;  // OK, Так, Ні, Скасувати, as the box has them
        bool topMost = false;
        HWND owner = nullptr;
        bool outlivedEsc = false;
    };
    explicit BoxAnswerer(std::string press, bool escFirst = false) : press_(std::move(press)), escFirst_(escFirst) {
        current_ = this;
        timer_ = ::SetTimer(nullptr, 0, 20, Tick);
    }
    ~BoxAnswerer() {
        ::KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    std::vector<Seen> seen;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        BoxAnswerer* self = current_;
        HWND box = self ? ::FindWindowW(kMessageBoxClass, nullptr) : nullptr;
        if (!box || !::IsWindowVisible(box)) return;
        if (box != self->box_) {
            // The system's box keeps its text in the static control 0xFFFF
            // and its buttons under the IDs of their answers.
            self->box_ = box;
            self->escaped_ = false;
            wchar_t text[1024] = {};
            ::GetDlgItemTextW(box, 0xFFFF, text, 1024);
            Seen s{Text(box), Utf8(text), {}, (::GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0,
                   ::GetWindow(box, GW_OWNER)};
            for (const int id : {IDOK, IDYES, IDNO, IDCANCEL})
                if (HWND button = ::GetDlgItem(box, id); button && ::IsWindowVisible(button))
                    s.buttons.push_back(Text(button));
            self->seen.push_back(s);
        }
        if (self->escFirst_ && !self->escaped_) {
            self->escaped_ = true;
            ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
            return;
        }
        if (self->escaped_) self->seen.back().outlivedEsc = true;
        HWND target = nullptr;
        for (const int id : {IDOK, IDYES, IDNO, IDCANCEL})
            if (HWND button = ::GetDlgItem(box, id); button && Text(button) == self->press_) target = button;
        if (target) {
            ::SendMessageW(target, BM_CLICK, 0, 0);
        } else {
            ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
        }
    }
    static inline BoxAnswerer* current_ = nullptr;
    std::string press_;
    bool escFirst_;
    HWND box_ = nullptr;
    bool escaped_ = false;
    UINT_PTR timer_ = 0;
};

class WizardWindowTest : public ::testing::Test {
protected:
    void SetUp() override { Open(); }
    // A new window and form, as the wizard starts.
    void Open() {
        form.reset();
        window.reset();
        window = std::make_unique<WizardWindow>();
        form = std::make_unique<TfrmORVSetup>(*window, procs.Services(), RunChoice{},
                                              (env.Path("wizard") / "orvsetup.exe").string());
        window->Attach(*form);
        window->Start();
        // InitWizard runs from the message loop once the window is shown.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (form->Initializing && std::chrono::steady_clock::now() < deadline) window->ProcessMessages();
        ASSERT_FALSE(form->Initializing);
    }
    void TearDown() override {
        form.reset();
        window.reset();
    }

    HWND Window(const char* name) {
        HWND w = window->WindowOf(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // A click as the mouse gives it: the button gets the focus, then clicks.
    void Click(const char* name) {
        ::SendMessageW(Window(name), BM_CLICK, 0, 0);
        window->ProcessMessages();
    }
    bool Checked(const char* name) { return ::SendMessageW(Window(name), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    bool Shown(const char* name) { return ::IsWindowVisible(Window(name)); }
    bool Enabled(const char* name) { return ::IsWindowEnabled(Window(name)); }
    // Types text into an edit as the user would, then leaves the field.
    void Type(const char* name, const std::string& text) {
        HWND edit = Window(name);
        ::SetFocus(edit);
        ::SendMessageW(edit, EM_SETSEL, 0, -1);
        ::SendMessageW(edit, WM_CLEAR, 0, 0);
        for (const wchar_t ch : Wide(text)) ::SendMessageW(edit, WM_CHAR, ch, 0);
        ::SetFocus(window->Handle());
        window->ProcessMessages();
    }
    // The page the window shows.
    int VisiblePage() {
        HWND pageOfNext = ::GetParent(Window("PriorButton"));
        int shown = -1, count = 0;
        for (HWND page = ::GetWindow(pageOfNext, GW_CHILD); page; page = ::GetWindow(page, GW_HWNDNEXT)) {
            if (ClassOf(page) != "OrvWizardPage") continue;
            if (::IsWindowVisible(page)) shown = ::GetDlgCtrlID(page) - 1000;
            ++count;
        }
        EXPECT_EQ(count, kPageFinal + 1);
        return shown;
    }
    // A key pressed as the user presses it: it goes to the control that
    // has the focus, or to the window when none has.
    void Press(WPARAM key, bool shift = false) {
        BYTE keys[256] = {};
        ::GetKeyboardState(keys);
        const BYTE before = keys[VK_SHIFT];
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        ::SetKeyboardState(keys);
        HWND focus = ::GetFocus() ? ::GetFocus() : window->Handle();
        ::PostMessageW(focus, WM_KEYDOWN, key, 0);
        window->ProcessMessages();
        keys[VK_SHIFT] = before;
        ::SetKeyboardState(keys);
    }
    std::string Focused() {
        HWND focus = ::GetFocus();
        for (Control* c : form->Controls())
            if (focus && window->WindowOf(c->name) == focus) return c->name;
        return "";
    }
    // The controls that Tab (or Shift+Tab) visits from the one named first
    // until it is back there.
    std::vector<std::string> FocusCycle(const std::string& first, bool back = false) {
        ::SetFocus(Window(first.c_str()));
        std::vector<std::string> visited = {Focused()};
        for (int i = 0; i < 30; ++i) {
            Press(VK_TAB, back);
            if (Focused() == first) break;
            visited.push_back(Focused());
        }
        return visited;
    }
    void ExpectFocusCycle(const std::vector<std::string>& order) {
        EXPECT_EQ(FocusCycle(order.front()), order);
        std::vector<std::string> back = {order.front()};
        back.insert(back.end(), order.rbegin(), order.rend() - 1);
        EXPECT_EQ(FocusCycle(order.front(), true), back);
    }
    std::string MemoText(const char* name) {
        std::string text = Text(Window(name));
        std::string plain;
        for (const char ch : text)
            if (ch != '\r') plain += ch;
        return plain;
    }

    WizardEnvironment env;
    test::FakeProcedures procs;
    std::unique_ptr<WizardWindow> window;
    std::unique_ptr<TfrmORVSetup> form;
};

TEST_F(WizardWindowTest, EveryControlHasAWindowInItsOwnPlace) {
    RECT client{};
    ::GetClientRect(window->Handle(), &client);
    EXPECT_EQ(client.right, 542);
    EXPECT_EQ(client.bottom, 366);
    // The caption and the captions of the controls come through in
    // Ukrainian, not in the ANSI code page.
    EXPECT_EQ(Text(window->Handle()), "Встановлення/Оновлення/Вилучення : «Orvana»");
    EXPECT_EQ(::GetWindowLongW(window->Handle(), GWL_STYLE) & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX | WS_THICKFRAME), 0)
        << "the window keeps its size and has the system menu only";

    std::map<HWND, std::vector<std::pair<std::string, RECT>>> byParent;
    for (Control* c : form->Controls()) {
        if (c->kind == ControlKind::PageControl || c->kind == ControlKind::Page) continue;
        HWND w = window->WindowOf(c->name);
        ASSERT_NE(w, nullptr) << c->name;
        if (c->kind != ControlKind::Memo && c->kind != ControlKind::Image && c->kind != ControlKind::ProgressBar) {
            EXPECT_EQ(Text(w), c->caption) << c->name;
        }
        RECT r{}, parent{};
        ::GetWindowRect(w, &r);
        ::MapWindowPoints(HWND_DESKTOP, ::GetParent(w), reinterpret_cast<POINT*>(&r), 2);
        ::GetClientRect(::GetParent(w), &parent);
        EXPECT_LT(r.left, r.right) << c->name;
        EXPECT_LT(r.top, r.bottom) << c->name;
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= parent.right && r.bottom <= parent.bottom)
            << c->name << " leaves its page";
        byParent[::GetParent(w)].emplace_back(c->name, r);
    }
    for (const auto& [parent, places] : byParent)
        for (std::size_t i = 0; i < places.size(); ++i)
            for (std::size_t j = i + 1; j < places.size(); ++j) {
                RECT overlap{};
                EXPECT_FALSE(::IntersectRect(&overlap, &places[i].second, &places[j].second))
                    << places[i].first << " covers " << places[j].first;
            }

    for (const char* name : {"PriorButton", "NextButton", "CancelButton"}) {
        RECT r{};
        ::GetWindowRect(Window(name), &r);
        EXPECT_EQ(r.right - r.left, 75) << name;
        EXPECT_EQ(r.bottom - r.top, 25) << name;
    }
    HWND password = Window("edUserPassword");
    EXPECT_NE(::GetWindowLongW(password, GWL_STYLE) & ES_PASSWORD, 0);
    EXPECT_EQ(::SendMessageW(password, EM_GETPASSWORDCHAR, 0, 0), L'*');
}

TEST_F(WizardWindowTest, ClicksReachTheModelAndTheWindowsFollowIt) {
    EXPECT_EQ(VisiblePage(), kPageWelcome);
    EXPECT_FALSE(Shown("PriorButton"));

    Click("NextButton");
    EXPECT_EQ(VisiblePage(), kPageChoice);

    // One radio button of a group at a time, in the model and on screen; a
    // second click on a checked button leaves it checked.
    Click("RadioUpdate");
    Click("RadioInstall");
    Click("RadioInstall");
    EXPECT_TRUE(form->RadioInstall->checked);
    EXPECT_FALSE(form->RadioUpdate->checked);
    EXPECT_TRUE(Checked("RadioInstall"));
    EXPECT_FALSE(Checked("RadioUpdate"));

    Click("NextButton");
    EXPECT_EQ(VisiblePage(), kPageInstall);
    EXPECT_EQ(form->state.mode, SetupMode::Install);
    EXPECT_TRUE(Shown("PriorButton"));

    Click("cbMakeLinksOnDesktop");
    EXPECT_TRUE(form->cbMakeLinksOnDesktop->checked);
    EXPECT_TRUE(Checked("cbMakeLinksOnDesktop"));
    Click("cbMakeLinksOnDesktop");
    EXPECT_FALSE(form->cbMakeLinksOnDesktop->checked);
    EXPECT_FALSE(Checked("cbMakeLinksOnDesktop"));

    // Enabled states set by the model's handlers reach the windows.
    Click("PriorButton");
    Click("RadioUpdate");
    Click("NextButton");
    ASSERT_EQ(VisiblePage(), kPageUpdate);
    Click("rbUpdateFromInet");
    EXPECT_TRUE(Enabled("cbUseProxy"));
    EXPECT_FALSE(Enabled("edProxyAddr"));
    Click("cbUseProxy");
    EXPECT_TRUE(Enabled("edProxyAddr"));
    EXPECT_FALSE(Enabled("UpdateEdit"));
}

TEST_F(WizardWindowTest, EditsCommitThroughTheModelsValidation) {
    // A folder that can be created is accepted, and the folders follow it.
    const std::filesystem::path folder = env.Path("home") / "Apps" / "Orvana";
    Type("PathEdit", folder.string());
    EXPECT_EQ(form->PathEdit->caption, folder.string());
    EXPECT_EQ(form->state.appDir, folder.string());
    EXPECT_EQ(form->state.backupDir, (folder / "Backup").string());

    // A name that is no file is refused: the field shows its previous text
    // again, although the model itself did not change.
    const std::string existing = std::filesystem::path(env.WriteFile("sets/update.inst")).make_preferred().string();
    Type("UpdateEdit", existing);
    EXPECT_EQ(form->UpdateEdit->caption, existing);
    {
        BoxAnswerer answer("OK");
        Type("UpdateEdit", "no such file.inst");
    }
    EXPECT_EQ(form->UpdateEdit->caption, existing);
    EXPECT_EQ(Text(Window("UpdateEdit")), existing);

    // The port takes digits only, and may be emptied.
    Type("edProxyPort", "80a8x0");
    EXPECT_EQ(form->edProxyPort->caption, "8080");
    Type("edProxyPort", "");
    EXPECT_EQ(form->edProxyPort->caption, "");
}

// The view catches up with the protocol in batches: between two looks the
// last line shown may have been completed and lines added, or the protocol
// begun anew. Whatever happened, the memo shows the model's lines.
TEST_F(WizardWindowTest, ProtocolMemoFollowsEveryKindOfBatch) {
    for (const auto& lines : ProtocolBatches()) {
        form->ProtocolMemo->lines = lines;
        window->SyncAll();
        std::string joined;
        for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
        EXPECT_EQ(MemoText("ProtocolMemo"), joined);
    }
}

TEST_F(WizardWindowTest, ProtocolShowsEveryLineAndKeepsTheLastInView) {
    struct Case {
        int lines;
        bool scrolled;
    };
    for (const Case c : {Case{3, false}, Case{300, true}}) {
        SCOPED_TRACE(c.lines);
        procs.install = [&](TaskContext& context, const TaskInput&) {
            WriteCopyProtocol(context, c.lines);
            return test::FakeProcedures::Outcome(true);
        };
        form->ProtocolMemo->lines.clear();
        form->state.mode = SetupMode::UpdateFromFile;
        form->RunTask();
        window->SyncAll();
        window->ProcessMessages();

        const std::string shown = MemoText("ProtocolMemo");
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n') + 1, c.lines);
        EXPECT_TRUE(shown.ends_with(form->ProtocolMemo->lines.back()));
        EXPECT_TRUE(shown.ends_with(" ...OK"));
        const MemoMetrics m = window->Metrics(*form->ProtocolMemo);
        EXPECT_GE(m.lines, c.lines);
        EXPECT_EQ(m.firstVisible > 0, c.scrolled);
        EXPECT_GE(m.firstVisible + m.visibleLines, m.lines) << "the last line is in view";

        // The user scrolled back to read; the next line brings the end into
        // view again.
        window->ScrollMemo(*form->ProtocolMemo, -m.lines);
        form->Task.AddProtocol("Оновлення застосунку завершено !");
        const MemoMetrics after = window->Metrics(*form->ProtocolMemo);
        EXPECT_GE(after.firstVisible + after.visibleLines, after.lines);
    }
}

// During a task «Відміна» and Esc alike ask whether to stop it, while the
// task runs; on the last page Esc means «Вихід».
TEST_F(WizardWindowTest, CancelAndEscDuringATaskAskWhetherToStopIt) {
    struct Case {
        const char* how;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"the button", [&] { Click("CancelButton"); }},
        {"Esc", [&] { Press(VK_ESCAPE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Open();
        int steps = 0;
        std::vector<std::string> order;
        procs.install = [&](TaskContext& context, const TaskInput&) {
            context.AddProtocol("Копіювання файлу 'orvana.exe'");
            order = FocusCycle("ProtocolMemo");
            c.ask();
            while (context.Running() && steps < 1000) {
                context.WaitWhilePaused();
                context.AddProtocol("step " + std::to_string(++steps));
            }
            TaskResult result;
            result.outcome = TaskOutcome::Cancelled;
            return result;
        };
        Click("NextButton");
        Click("RadioInstall");
        Click("NextButton");
        Click("NextButton");
        BoxAnswerer answer("Так");
        Click("NextButton");

        // «Далі >» waits for the task to end.
        EXPECT_EQ(order, (std::vector<std::string>{"ProtocolMemo", "CancelButton"}));
        ASSERT_FALSE(answer.seen.empty());
        EXPECT_EQ(answer.seen.front().text, "Ви дійсно маєте на меті припинити виконання завдання ?");
        EXPECT_LT(steps, 1000);
        EXPECT_FALSE(form->Task.TaskSucceeded());
        EXPECT_FALSE(form->Closed());
        EXPECT_EQ(Text(Window("CancelButton")), "Вихід");
        EXPECT_TRUE(Enabled("NextButton"));

        Click("NextButton");
        ASSERT_EQ(VisiblePage(), kPageFinal);
        Press(VK_ESCAPE);
        EXPECT_TRUE(form->Closed());
    }
}

// The folder dialog opens at the field's folder, or at its nearest parent
// that exists when the folder is not there yet (a first installation): "."
// typed as the name, without going anywhere, chooses that folder.
TEST_F(WizardWindowTest, TheFolderDialogOpensAtTheNearestExistingFolder) {
    const std::filesystem::path apps = env.Path("home") / "Apps";
    std::filesystem::create_directories(apps);
    struct Case {
        std::filesystem::path initial, opened;
    };
    const Case cases[] = {{apps, apps}, {apps / "Kelmar" / "Orvana", apps}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initial.string());
        // Once the dialog is there: its name field (edt1) and its button.
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
            HWND dialog = ::FindWindowW(nullptr, L"Оберіть теку.");
            HWND button = dialog ? ::GetDlgItem(dialog, IDOK) : nullptr;
            if (!button || !::IsWindowVisible(dialog) || !::SetDlgItemTextW(dialog, 1152, L".")) return;
            ::SendMessageW(button, BM_CLICK, 0, 0);
        });
        const std::optional<std::string> chosen = window->SelectFolder("Оберіть теку.", c.initial.string());
        ::KillTimer(nullptr, timer);
        ASSERT_TRUE(chosen);
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::equivalent(Wide(*chosen), c.opened, ec)) << *chosen;
    }
}

// Other processes find the wizard by the class of the window the user
// sees: a second wizard brings it to the front, the uninstallation asks it
// to close, which the form decides as it decides the user's close.
TEST_F(WizardWindowTest, OtherProcessesReachTheVisibleWindowByItsClass) {
    EXPECT_EQ(ClassOf(window->Handle()), "TfrmORVSetup");
    EXPECT_EQ(::FindWindowW(L"TfrmORVSetup", nullptr), window->Handle());
    EXPECT_TRUE(platform::PostWindowMessage("TfrmORVSetup", platform::kMsgForeground));
    window->ProcessMessages();
    EXPECT_FALSE(form->Closed());
    EXPECT_TRUE(::IsWindowVisible(window->Handle()));
    EXPECT_TRUE(platform::PostWindowMessage("TfrmORVSetup", platform::kMsgClose));
    window->ProcessMessages();
    EXPECT_TRUE(form->Closed());
}

TEST_F(WizardWindowTest, ClosingTheWindowClosesTheForm) {
    ::SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(form->Closed());
    EXPECT_FALSE(::IsWindowVisible(window->Handle()));
}

// The order Tab takes on Windows: a group of radio buttons is one stop, at
// its checked button, or at its first when none is checked.
std::vector<std::string> WithRadioGroupsAsOneStop(const std::vector<std::string>& order, const TfrmORVSetup& form) {
    std::map<std::string, const Control*> byName;
    for (const Control* c : form.Controls()) byName[c->name] = c;
    const auto grouped = [](const Control* c) { return c->kind == ControlKind::RadioButton && !c->group.empty(); };
    std::map<std::string, std::string> entry;  // group, its stop
    for (const std::string& name : order) {
        const Control* c = byName.at(name);
        if (grouped(c) && (!entry.contains(c->group) || c->checked)) entry[c->group] = name;
    }
    std::vector<std::string> stops;
    for (const std::string& name : order) {
        const Control* c = byName.at(name);
        if (!grouped(c) || entry[c->group] == name) stops.push_back(name);
    }
    return stops;
}

// On every page Tab visits the controls as they are laid out, top to
// bottom and left to right, then the wizard buttons, and Shift+Tab goes
// back the same way; Esc then does what «Відміна» does.
TEST_F(WizardWindowTest, TabFollowsTheLayoutAndEscLeavesOnEveryPage) {
    for (const TabCase& c : TabCases()) {
        SCOPED_TRACE(c.page);
        Open();
        for (const char* name : c.clicks) Click(name);
        ExpectFocusCycle(WithRadioGroupsAsOneStop(c.order, *form));

        // Esc from inside an edit field or from a button alike.
        Press(VK_ESCAPE);
        EXPECT_TRUE(form->Closed());
        EXPECT_FALSE(::IsWindowVisible(window->Handle()));
    }
}

// The keys as Windows has them: the first page opens with «Далі >» focused,
// Enter presses the push button that has the focus and the default button
// from anywhere else, and the arrows move the focus and the choice round a
// group of radio buttons.
TEST_F(WizardWindowTest, EnterAndTheArrowsWorkAsInAWindowsDialog) {
    bool installed = false;
    procs.install = [&](TaskContext&, const TaskInput&) {
        installed = true;
        return test::FakeProcedures::Outcome(true);
    };
    EXPECT_EQ(Focused(), "NextButton");
    Press(VK_RETURN);
    ASSERT_EQ(VisiblePage(), kPageChoice);

    struct Arrow {
        WPARAM key;
        const char* from;
        const char* to;
    };
    const Arrow arrows[] = {
        {VK_DOWN, "RadioInstall", "RadioUpdate"},  {VK_RIGHT, "RadioUpdate", "RadioUninstall"},
        {VK_DOWN, "RadioUninstall", "RadioInstall"}, {VK_UP, "RadioInstall", "RadioUninstall"},
        {VK_LEFT, "RadioUninstall", "RadioUpdate"},
    };
    ::SetFocus(Window("RadioInstall"));
    for (const Arrow& a : arrows) {
        SCOPED_TRACE(a.from);
        ASSERT_EQ(Focused(), a.from);
        Press(a.key);
        EXPECT_EQ(Focused(), a.to);
        EXPECT_TRUE(Checked(a.to));
        EXPECT_FALSE(Checked(a.from));
    }
    EXPECT_TRUE(form->RadioUpdate->checked);
    // Tab leaves the group and comes back to it at the checked button.
    Press(VK_TAB);
    EXPECT_EQ(Focused(), "NextButton");
    Press(VK_TAB, true);
    EXPECT_EQ(Focused(), "RadioUpdate");

    // Enter on a radio button presses the default button.
    Click("RadioInstall");
    EXPECT_EQ(Focused(), "RadioInstall");
    Press(VK_RETURN);
    ASSERT_EQ(VisiblePage(), kPageInstall);
    Press(VK_RETURN);
    ASSERT_EQ(VisiblePage(), kPageConfirm);
    // On the confirmation page Enter on «‹ Назад» goes back, it does not
    // start the installation; the focused button looks like the default
    // one, since Enter presses it.
    const auto looksDefault = [&](const char* name) {
        return (::GetWindowLongW(Window(name), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    };
    EXPECT_TRUE(looksDefault("NextButton"));
    ::SetFocus(Window("PriorButton"));
    window->ProcessMessages();
    EXPECT_TRUE(looksDefault("PriorButton"));
    EXPECT_FALSE(looksDefault("NextButton"));
    Press(VK_RETURN);
    EXPECT_EQ(VisiblePage(), kPageInstall);
    EXPECT_FALSE(installed);
    ::SetFocus(Window("PathEdit"));
    window->ProcessMessages();
    EXPECT_TRUE(looksDefault("NextButton"));
    EXPECT_FALSE(looksDefault("PriorButton"));
}

// The bar under the protocol shows what a task reports, also byte counts
// beyond what an int holds, and goes when the task says so.
TEST_F(WizardWindowTest, TheProgressBarShowsTheBytesATaskReports) {
    std::vector<std::pair<bool, int>> shown;  // visible, position
    procs.install = [&](TaskContext& context, const TaskInput&) {
        HWND bar = Window("SetupProgress");
        // While a task runs the window catches up once per its interval;
        // each report here comes after one has passed.
        const auto interval = [&] {
            std::this_thread::sleep_for(window->UpdateInterval() + std::chrono::milliseconds(10));
        };
        const auto look = [&] {
            shown.emplace_back(::IsWindowVisible(bar), int(::SendMessageW(bar, PBM_GETPOS, 0, 0)));
        };
        context.ShowTransferProgress(true);
        context.ProgressWorkBegin(6'000'000'000LL);
        for (const std::int64_t done : {0LL, 1'500'000'000LL, 6'000'000'000LL}) {
            interval();
            context.ProgressWork(done);
            look();
        }
        context.ShowTransferProgress(false);
        interval();
        context.AddProtocol("Встановлення застосунку завершено !");
        look();
        return test::FakeProcedures::Outcome(true);
    };
    Click("NextButton");
    Click("RadioInstall");
    Click("NextButton");
    Click("NextButton");
    Click("NextButton");
    EXPECT_EQ(shown, (std::vector<std::pair<bool, int>>{{true, 0}, {true, 250}, {true, 1000}, {false, 1000}}));
}

// The wizard's message boxes are the system's, speaking Ukrainian down to
// the buttons; each button answers for itself, and Esc as the box's way out
// where it has one: a box that asks Yes or No waits for one of them.
TEST(MessageBoxTest, SystemBoxesLabelledInUkrainianAnswerForThemselves) {
    struct Case {
        MsgButtons buttons;
        std::vector<std::string> labels;
        std::string press;  // empty: Esc
        bool escFirst;      // Esc, then the button
        MsgResult result;
    };
    const Case cases[] = {
        {MsgButtons::Ok, {"OK"}, "OK", false, MsgResult::Ok},
        {MsgButtons::Ok, {"OK"}, "", false, MsgResult::Ok},
        {MsgButtons::YesNo, {"Так", "Ні"}, "Ні", false, MsgResult::No},
        {MsgButtons::YesNo, {"Так", "Ні"}, "Так", true, MsgResult::Yes},
        {MsgButtons::OkCancel, {"OK", "Скасувати"}, "", false, MsgResult::Cancel},
        {MsgButtons::YesNoCancel, {"Так", "Ні", "Скасувати"}, "Так", false, MsgResult::Yes},
        {MsgButtons::YesNoCancel, {"Так", "Ні", "Скасувати"}, "Скасувати", false, MsgResult::Cancel},
        {MsgButtons::YesNoCancel, {"Так", "Ні", "Скасувати"}, "", false, MsgResult::Cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labels.size());
        SCOPED_TRACE(c.press);
        BoxAnswerer answer(c.press, c.escFirst);
        const MessageBoxSpec box{"Попередження", "Перший рядок\nДругий рядок", MsgIcon::Question, c.buttons};
        EXPECT_EQ(ShowMessageBox(box, nullptr), c.result);
        ASSERT_EQ(answer.seen.size(), 1u);
        EXPECT_EQ(answer.seen[0].caption, box.caption);
        EXPECT_EQ(answer.seen[0].text, box.text);
        EXPECT_EQ(answer.seen[0].buttons, c.labels);
        EXPECT_EQ(answer.seen[0].outlivedEsc, c.escFirst) << "Esc did not answer the box";
    }
}

// A box owned by the wizard's window is modal to it; the box that comes
// before any window is on top of the others and owned by none.
TEST(MessageBoxTest, OwnerAndTopMostAsTheBoxAsks) {
    WizardWindow window;
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned);
        BoxAnswerer answer("OK");
        MessageBoxSpec box{"Оновлення застосунку «Orvana»", "Текст", MsgIcon::Error, MsgButtons::Ok};
        box.topMost = !owned;
        EXPECT_EQ(ShowMessageBox(box, owned ? window.Handle() : nullptr), MsgResult::Ok);
        ASSERT_EQ(answer.seen.size(), 1u);
        EXPECT_EQ(answer.seen[0].owner, owned ? window.Handle() : nullptr);
        EXPECT_EQ(answer.seen[0].topMost, !owned);
    }
}

}  // namespace
}  // namespace orv::test
