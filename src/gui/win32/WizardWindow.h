#pragma once
// The wizard's window on plain Win32 controls: renders the toolkit-free form
// model, forwards the user's actions to the model's handlers and gives the
// model its message boxes, dialogs and message loop (orv::Ui).
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/Layout.h"
#include "wizard/Control.h"
#include "wizard/Ui.h"

namespace orv {

class TfrmORVSetup;

class WizardWindow : public Ui {
public:
    WizardWindow();
    ~WizardWindow() override;
    WizardWindow(const WizardWindow&) = delete;
    WizardWindow& operator=(const WizardWindow&) = delete;

    // Creates a window for every control of the form. Call once, before Start.
    void Attach(TfrmORVSetup& form);
    // Shows the window and lets the form start up. Other processes find
    // the window by its class, "TfrmORVSetup", from its creation on.
    void Start();
    // Runs the message loop until the form closes.
    void Run();

    // Brings every window in line with the model.
    void SyncAll();
    // Runs a user action on the model: errors that escape it are shown, and
    // the windows follow the model afterwards.
    void Dispatch(const std::function<void()>& action);

    HWND Handle() const { return frame_; }
    // The window of the control of that name; null when it has none.
    HWND WindowOf(const std::string& name) const;

    // Ui.
    MsgResult MessageBox(const MessageBoxSpec& box) override;
    std::optional<std::string> SelectFolder(const std::string& caption, const std::string& initial) override;
    std::optional<std::string> OpenFile(const std::string& filter, const std::string& initial) override;
    void ProcessMessages() override;
    std::chrono::milliseconds UpdateInterval() const override;
    void Post(std::function<void()> fn) override;
    void Close() override;
    MemoMetrics Metrics(const Control& memo) override;
    void ScrollMemo(const Control& memo, int lines) override;
    void SleepMs(int ms) override;

private:
    struct Bound {
        Control* control = nullptr;
        HWND window = nullptr;
        Shown shown;
        std::vector<std::string> lines;  // of a memo
        bool fresh = true;               // nothing shown yet: everything is applied
    };

    static LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnFrameMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The messages that the controls send their parent, a page or the frame;
    // false when the message is not one of them.
    bool OnControlMessage(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void PaintPage(HWND page);

    HWND CreateControl(Control& c);
    void Sync(Bound& b);
    Bound* Find(const Control& c);
    Bound* Find(HWND window);
    void CommitEdit(Bound& b);
    void Clicked(Bound& b);
    // Handles one message of the queue: the wizard's keys, then the usual
    // translation and dispatch.
    void Pump(MSG& msg);
    bool OnKey(const MSG& msg);
    void MoveFocus(bool back);
    // Gives the default button's look to the push button that has the
    // focus, or to the default button when none has.
    void ShowDefaultLook();
    // Focuses the default button, as a dialog does when it opens.
    void FocusFirst();
    static bool Usable(const Bound& b);
    static bool InRadioGroup(const Bound& b);
    static bool SameGroup(const Bound& a, const Bound& b);
    // The radio button where Tab enters its group.
    bool GroupEntry(const Bound& b) const;
    // The arrow keys in a group of radio buttons: the next one (or the one
    // before) takes the focus and is checked.
    void MoveInGroup(Bound& from, bool back);
    // Clicks the button as the user would, when it can be clicked.
    bool Press(Control* button);
    void ShowInFront();

    TfrmORVSetup* form_ = nullptr;
    HWND frame_ = nullptr;
    std::vector<HWND> pages_;
    std::vector<std::unique_ptr<Bound>> bound_;
    std::vector<Bound*> tabOrder_;
    std::deque<std::function<void()>> posted_;
    std::string caption_;
    bool closing_ = false;
    HWND lastFocus_ = nullptr;  // while the window is inactive
    HWND lookFocus_ = nullptr;  // the focus when the buttons' look was last set
};

}  // namespace orv
