#pragma once
// A Ui for headless tests of the wizard form: message boxes and dialogs take
// their answers from queues and are recorded, posted calls wait until the
// test runs them, and a hook in ProcessMessages lets a test act in the
// middle of a running task (for example press Cancel at a chosen line).
// TempEnvironment moves every per-user and system location into a temp
// folder and resets the process-wide run mode.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/TempEnvironment.h"
#include "wizard/Control.h"
#include "wizard/Ui.h"

namespace orv::test {

class ScriptedUi : public Ui {
public:
    struct DialogCall {
        std::string caption;  // prompt of a folder dialog, filter of a file dialog
        std::string initial;
    };

    // Answers, used in order. A box without a scripted answer gets its
    // first button (OK or Yes); a dialog without one is cancelled.
    std::deque<MsgResult> answers;
    std::deque<std::optional<std::string>> folderAnswers;
    std::deque<std::optional<std::string>> fileAnswers;

    // What the form did.
    std::vector<MessageBoxSpec> boxes;
    std::vector<DialogCall> folderDialogs;
    std::vector<DialogCall> fileDialogs;
    std::vector<std::function<void()>> posted;
    std::vector<int> scrolls;
    std::vector<int> sleeps;
    int processCount = 0;
    bool closed = false;

    // What UpdateInterval reports: by default the view catches up after
    // every change, so a hook sees each line.
    std::chrono::milliseconds interval{0};
    // What the memo reports; a test sets it to simulate a full memo.
    MemoMetrics metrics{0, 0, 1000};
    // Runs inside ProcessMessages (not re-entered while it runs).
    std::function<void()> onProcessMessages;
    // Runs when a box is shown, before it is answered.
    std::function<void(const MessageBoxSpec&)> onMessageBox;

    MsgResult MessageBox(const MessageBoxSpec& box) override {
        boxes.push_back(box);
        if (onMessageBox) onMessageBox(box);
        if (!answers.empty()) {
            MsgResult r = answers.front();
            answers.pop_front();
            return r;
        }
        return box.buttons == MsgButtons::YesNo || box.buttons == MsgButtons::YesNoCancel ? MsgResult::Yes
                                                                                          : MsgResult::Ok;
    }
    std::optional<std::string> SelectFolder(const std::string& caption, const std::string& initial) override {
        folderDialogs.push_back({caption, initial});
        return Take(folderAnswers);
    }
    std::optional<std::string> OpenFile(const std::string& filter, const std::string& initial) override {
        fileDialogs.push_back({filter, initial});
        return Take(fileAnswers);
    }
    void ProcessMessages() override {
        ++processCount;
        if (onProcessMessages && !inHook_) {
            inHook_ = true;
            onProcessMessages();
            inHook_ = false;
        }
    }
    std::chrono::milliseconds UpdateInterval() const override { return interval; }
    void Post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
    void Close() override { closed = true; }
    MemoMetrics Metrics(const Control& memo) override {
        (void)memo;
        return metrics;
    }
    void ScrollMemo(const Control& memo, int lines) override {
        (void)memo;
        scrolls.push_back(lines);
    }
    void SleepMs(int ms) override { sleeps.push_back(ms); }

    // Runs posted calls in order, including those they post, until none is left.
    void RunPosted() {
        while (!posted.empty()) {
            auto fn = std::move(posted.front());
            posted.erase(posted.begin());
            fn();
        }
    }

    // The view's side of a click: a check box toggles, a radio button is
    // checked and its group peers unchecked (peers given by the caller).
    static void Click(Control& c, const std::vector<Control*>& all = {}) {
        if (c.kind == ControlKind::CheckBox) c.checked = !c.checked;
        if (c.kind == ControlKind::RadioButton) SetRadio(all, c, true);
        if (c.onChange) c.onChange();
    }

    // The view's side of typing into an edit and leaving it: validation
    // first, then the accepted value and the change handler.
    static void Commit(Control& edit, std::string value) {
        if (edit.onValidate) edit.onValidate(value);
        if (value == edit.caption) return;
        edit.caption = std::move(value);
        if (edit.onChange) edit.onChange();
    }

private:
    static std::optional<std::string> Take(std::deque<std::optional<std::string>>& q) {
        if (q.empty()) return std::nullopt;
        auto r = std::move(q.front());
        q.pop_front();
        return r;
    }
    bool inHook_ = false;
};

// Every location the wizard may touch, moved into a fresh temp folder for
// the lifetime of the object.
using WizardEnvironment = TempEnvironment;

}  // namespace orv::test
