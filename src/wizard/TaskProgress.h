#pragma once
// The progress of a whole task as the window and the terminal say it, and
// the standard output of a run from the command line, where the protocol
// and, in a terminal, that progress share the screen.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "task/Task.h"

namespace orv {

// The bytes of the payloads a task needs, those it has placed and those of
// the payload in hand, and the rate since the task began.
class TaskProgress {
public:
    using Clock = std::chrono::steady_clock;

    void Begin(std::int64_t total, Clock::time_point now);
    void End() { active_ = false; }
    bool Active() const { return active_; }
    // The payloads placed so far, with the payload in hand not begun.
    void Placed(std::int64_t done);
    // How far the payload in hand has come.
    void Transfer(std::int64_t reached) { transfer_ = reached; }
    std::int64_t Total() const { return total_; }
    // Never more than the total: the sum was planned before the walk, and
    // the walk may place a little more than it foresaw.
    std::int64_t Done() const;
    // "Завантажено 12,3 з 45,6 Мб, 3,2 Мб/с"; the rate only once a second
    // has passed, before which it says nothing yet.
    std::string Text(Clock::time_point now) const;

private:
    bool active_ = false;
    std::int64_t total_ = 0;
    std::int64_t placed_ = 0;
    std::int64_t transfer_ = 0;
    Clock::time_point start_{};
};

// The protocol on standard output: each line stays open until the next
// begins, so that "...OK" joins it, and whoever reads the output sees a
// step as soon as it begins. In a terminal a progress line may stand below
// it, written over in place; the next protocol text takes its row, and a
// line that the progress line cut is written again whole when it ends, so
// that it reads as one line. Every change is one write.
class ConsoleEcho {
public:
    explicit ConsoleEcho(std::function<void(const std::string&)> write) : write_(std::move(write)) {}

    void Line(const std::string& text, Append append);
    void Progress(const std::string& text);
    // Takes the progress line away and ends the open line.
    void End();

private:
    // What takes the progress line off the screen, leaving the cursor at
    // the start of its row; nothing when none is shown.
    std::string EraseProgress();

    std::function<void(const std::string&)> write_;
    bool open_ = false;
    bool cut_ = false;               // a progress line came below the open line
    std::string openLine_;           // the open line as written so far
    std::size_t progressWidth_ = 0;  // characters of the progress line shown; 0 when none is
};

}  // namespace orv
