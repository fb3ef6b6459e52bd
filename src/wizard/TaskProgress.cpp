/*
 * Reckons how far a task's transfers have come and words it, and writes protocol and progress to
 * one output without letting them mix. TaskProgress adds the payload in hand to those placed;
 * ConsoleEcho tracks whether its last line is open, cut by progress or ended, and open_ and cut_
 * are never both true.
 */
#include "wizard/TaskProgress.h"

#include <algorithm>
#include <utility>

#include "util/StringUtils.h"

namespace orv {

namespace {

constexpr std::int64_t kKilobyte = 1024;
constexpr std::int64_t kMegabyte = 1024 * kKilobyte;

// An amount in the unit that suits its size, with one decimal: "12,3 Мб".
// A task of less than a megabyte counts in kilobytes, so that it does not
// read as nothing.
std::pair<std::int64_t, const char*> UnitFor(std::int64_t bytes) {
    return bytes < kMegabyte ? std::pair{kKilobyte, "Кб"} : std::pair{kMegabyte, "Мб"};
}

// Cuts off rather than rounds: 1536 bytes in kilobytes give 15 tenths, "1,5".
std::string Amount(std::int64_t bytes, std::int64_t unit) {
    const std::int64_t tenths = std::max<std::int64_t>(bytes, 0) * 10 / unit;
    return Format(
        "%s,%d", {GroupDigits(static_cast<std::int32_t>(std::min<std::int64_t>(tenths / 10, INT32_MAX))), tenths % 10});
}

}  // namespace

void TaskProgress::Begin(std::int64_t total, Clock::time_point now) {
    active_ = true;
    total_ = std::max<std::int64_t>(total, 0);
    placed_ = transfer_ = 0;
    start_ = now;
}

// The argument is a running sum, not an increment. Clearing transfer_ keeps the payload just
// placed from counting twice.
void TaskProgress::Placed(std::int64_t done) {
    placed_ = done;
    transfer_ = 0;
}

std::int64_t TaskProgress::Done() const {
    return std::min(total_, placed_ + transfer_);
}

std::string TaskProgress::Text(Clock::time_point now) const {
    // The total picks the unit for both amounts, so 512000 bytes of 2 Мб read "0,4 з 2,0 Мб". The
    // rate picks its own.
    const auto [unit, name] = UnitFor(total_);
    std::string text = Format("Завантажено %s з %s %s", {Amount(Done(), unit), Amount(total_, unit), name});
    const double seconds = std::chrono::duration<double>(now - start_).count();
    if (seconds < 1) return text;
    const auto rate = static_cast<std::int64_t>(static_cast<double>(Done()) / seconds);
    const auto [rateUnit, rateName] = UnitFor(rate);
    return text + Format(", %s %s/с", {Amount(rate, rateUnit), rateName});
}

std::string ConsoleEcho::EraseProgress() {
    if (progressWidth_ == 0) return {};
    std::string erase = "\r" + std::string(progressWidth_, ' ') + "\r";
    progressWidth_ = 0;
    return erase;
}

void ConsoleEcho::Line(const std::string& text, Append append) {
    std::string piece = EraseProgress();
    // The row above can no longer be extended, so the whole line is repeated where the progress
    // stood.
    if (append == Append::Yes && cut_) {
        openLine_ += " " + text;
        piece += openLine_;
    } else if (append == Append::Yes && open_) {
        openLine_ += " " + text;
        piece += " " + text;
    } else {
        if (open_) piece += "\n";
        openLine_ = text;
        piece += text;
    }
    open_ = true;
    cut_ = false;
    write_(piece);
}

void ConsoleEcho::Progress(const std::string& text) {
    std::string piece = EraseProgress();
    // Only the first progress after a protocol line moves down; later ones overwrite their own
    // row.
    if (open_) {
        // The open line ends on the screen; its row is kept in openLine_.
        piece += "\n";
        open_ = false;
        cut_ = true;
    }
    // Counts characters, not bytes: "Мб" is four bytes but needs two spaces to erase.
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size(); ++width) NextUtf8(text, at);
    progressWidth_ = width;
    write_(piece + text);
}

void ConsoleEcho::End() {
    std::string piece = EraseProgress();
    if (open_) piece += "\n";
    // Clearing cut_ as well makes a later append start a new line.
    open_ = cut_ = false;
    if (!piece.empty()) write_(piece);
}

}  // namespace orv
