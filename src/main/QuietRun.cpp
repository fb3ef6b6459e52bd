#include "main/QuietRun.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <thread>

#include "platform/Process.h"
#include "wizard/FormORVSetup.h"

namespace orv {

namespace {

// The view of a run nobody watches: no window, no dialogs, the posted calls
// run in order until the form closes.
class QuietUi final : public Ui {
public:
    MsgResult MessageBox(const MessageBoxSpec& box) override {
        TellOnStderr(box);
        // A question gets the answer that changes nothing: nobody agreed.
        switch (box.buttons) {
            case MsgButtons::Ok: return MsgResult::Ok;
            case MsgButtons::OkCancel:
            case MsgButtons::YesNoCancel: return MsgResult::Cancel;
            case MsgButtons::YesNo: return MsgResult::No;
        }
        return MsgResult::Cancel;
    }
    std::optional<std::string> SelectFolder(const std::string&, const std::string&) override { return std::nullopt; }
    std::optional<std::string> OpenFile(const std::string&, const std::string&) override { return std::nullopt; }
    void ProcessMessages() override {}
    void Post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
    void Close() override { closed_ = true; }
    MemoMetrics Metrics(const Control&) override { return {}; }
    void ScrollMemo(const Control&, int) override {}
    void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    void Run() {
        while (!closed_ && !posted_.empty()) {
            std::function<void()> next = std::move(posted_.front());
            posted_.pop_front();
            // As the window does: an error that escapes a step is told, and
            // the run goes on to its end.
            try {
                next();
            } catch (const std::exception& e) {
                TellOnStderr({kApplicationTitle, e.what(), MsgIcon::Error, MsgButtons::Ok});
            }
        }
    }

private:
    std::deque<std::function<void()>> posted_;
    bool closed_ = false;
};

}  // namespace

void TellOnStderr(const MessageBoxSpec& box) {
    platform::WriteOutput(stderr, box.caption + "\n" + box.text + "\n\n");
}

ExitCode RunQuiet(TaskServices services, RunChoice run) {
    run.closeWhenDone = true;
    QuietUi ui;
    ExitCode outcome = ExitCode::Failed;
    {
        TfrmORVSetup form(ui, services, std::move(run));
        form.FormShow();
        ui.Run();
        outcome = form.Outcome();
        // The form's end starts what must follow the wizard (the
        // self-replacement, the removal of the emptied folder).
    }
    return outcome;
}

}  // namespace orv
