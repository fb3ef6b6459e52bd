#pragma once
// What the form model needs from a view: message boxes, dialogs, message
// processing and posted calls. Qt implements it for the window; tests use a
// scripted one.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace orv {

struct Control;

enum class MsgIcon { None, Error, Warning, Question, Information };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

struct MessageBoxSpec {
    std::string caption;
    std::string text;  // lines joined with "\n"
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    bool topMost = false;
};

// What the memo shows: its line count as displayed (wrapped lines count),
// the first visible line and how many lines fit.
struct MemoMetrics {
    int lines = 0;
    int firstVisible = 0;
    int visibleLines = 0;
};

class Ui {
public:
    virtual ~Ui() = default;

    virtual MsgResult MessageBox(const MessageBoxSpec& box) = 0;
    // Folder dialog; nullopt when the user cancelled.
    virtual std::optional<std::string> SelectFolder(const std::string& caption, const std::string& initial) = 0;
    // File-open dialog (the file must exist); nullopt when cancelled.
    virtual std::optional<std::string> OpenFile(const std::string& filter, const std::string& initial) = 0;

    // Lets the view repaint from the model and run the user's pending actions.
    virtual void ProcessMessages() = 0;
    // How often a running task lets the view catch up with the model at
    // most; zero means after every change.
    virtual std::chrono::milliseconds UpdateInterval() const { return std::chrono::milliseconds(0); }
    // Runs fn later from the message loop (a posted message).
    virtual void Post(std::function<void()> fn) = 0;
    // Ends the message loop: the form closes.
    virtual void Close() = 0;

    virtual MemoMetrics Metrics(const Control& memo) = 0;
    virtual void ScrollMemo(const Control& memo, int lines) = 0;
    virtual void SleepMs(int ms) = 0;
};

}  // namespace orv
