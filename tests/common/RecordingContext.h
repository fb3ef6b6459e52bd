#pragma once
// A task context for procedure tests: it keeps the protocol as the progress
// page would (append, no equal neighbours), records the transfer progress
// and error boxes, and lets a test cancel the task after a given line.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "task/Task.h"
#include "util/FileCtrlUtils.h"

namespace orv::test {

class RecordingContext : public TaskContext {
public:
    std::vector<std::string> lines;
    std::vector<std::string> errors;           // "caption|text" of each error box
    std::vector<std::int64_t> progress;        // ProgressWork values
    std::vector<std::int64_t> progressBegins;  // ProgressWorkBegin values
    int progressEnds = 0;
    std::vector<std::int64_t> taskBegins;  // ProgressTaskBegin values
    std::vector<std::int64_t> taskDone;    // ProgressTask values
    std::vector<std::string> packages;     // ProgressPackage names
    bool progressVisible = false;
    bool running = true;
    bool paused = false;
    // Called after every protocol change; a test may clear `running` here
    // to act as the user's confirmed Cancel.
    std::function<void(RecordingContext&)> onLine;
    // The Cancel as the window's «Так» raises it, with `running` cleared.
    std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
    // Heartbeats of a transfer that waits, and what a test does at each.
    int waits = 0;
    std::function<void(RecordingContext&, std::int64_t seconds)> onWait;

    void AddProtocol(const std::string& text, Append append = Append::No) override {
        AddProtocolLine(lines, text, append);
        if (onLine) onLine(*this);
    }
    void WaitWhilePaused() override { paused = false; }
    bool Paused() const override { return paused; }
    bool Running() const override { return running && !cancel->Raised(); }
    std::shared_ptr<CancelSignal> Cancelling() const override { return cancel; }
    void ShowError(const std::string& caption, const std::string& text) override {
        errors.push_back(caption + "|" + text);
    }
    void ShowTransferProgress(bool visible) override { progressVisible = visible; }
    void ProgressWorkBegin(std::int64_t expected) override { progressBegins.push_back(expected); }
    void ProgressWork(std::int64_t done) override { progress.push_back(done); }
    void ProgressWorkEnd() override { ++progressEnds; }
    void ProgressTaskBegin(std::int64_t total) override { taskBegins.push_back(total); }
    void ProgressTask(std::int64_t done) override { taskDone.push_back(done); }
    void ProgressPackage(const std::string& name) override { packages.push_back(name); }
    void ProgressWaiting(std::int64_t seconds) override {
        ++waits;
        if (onWait) onWait(*this, seconds);
    }

    // The whole protocol, one line each, for failure messages.
    std::string Text() const {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    }
};

}  // namespace orv::test
