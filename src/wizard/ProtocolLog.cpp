#include "wizard/ProtocolLog.h"

#include <chrono>
#include <ctime>
#include <system_error>

#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

// The local time as "2026-12-14 07:09:12", the form log readers sort by.
std::string TimeStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char text[32] = {};
    if (const std::tm* local = std::localtime(&now)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    return text;
}

}  // namespace

std::unique_ptr<ProtocolLog> ProtocolLog::Open(const std::string& path, std::string& error) {
    // Appending keeps the lines of earlier runs, and every write lands at
    // the end even when another run appends to the same file meanwhile.
    platform::AppendRefusal why = platform::AppendRefusal::None;
    std::error_code ec;
    std::FILE* file = platform::OpenForAppending(platform::Utf8Path(path), why, ec);
    if (file) return std::unique_ptr<ProtocolLog>(new ProtocolLog(file));
    std::string reason;
    switch (why) {
        case platform::AppendRefusal::Link: reason = "це посилання, а не сам файл журналу"; break;
        case platform::AppendRefusal::NotAFile: reason = "це не звичайний файл"; break;
        case platform::AppendRefusal::OtherOwner: reason = "файл належить іншому користувачеві"; break;
        default: reason = SystemErrorText(ec); break;
    }
    error = Format("Не вдалося відкрити журнал '%s' для запису: %s", {path, reason});
    return nullptr;
}

ProtocolLog::~ProtocolLog() {
    EndLine();
}

void ProtocolLog::Put(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file_.get());
    std::fflush(file_.get());
}

void ProtocolLog::Write(const std::string& text, Append append) {
    if (append == Append::Yes && lineOpen_)
        Put(" " + text);
    else
        Put((lineOpen_ ? "\n" : "") + TimeStamp() + " " + text);
    lineOpen_ = true;
}

void ProtocolLog::EndLine() {
    if (!lineOpen_) return;
    Put("\n");
    lineOpen_ = false;
}

}  // namespace orv
