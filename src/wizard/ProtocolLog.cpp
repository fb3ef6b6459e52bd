#include "wizard/ProtocolLog.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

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
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file) {
        error =
            Format("Не вдалося відкрити журнал '%s' для запису: %s", {path, std::generic_category().message(errno)});
        return nullptr;
    }
    return std::unique_ptr<ProtocolLog>(new ProtocolLog(file));
}

ProtocolLog::~ProtocolLog() {
    EndLine();
    std::fclose(file_);
}

void ProtocolLog::Write(const std::string& text, Append append) {
    if (append == Append::Yes && lineOpen_) {
        std::fputs((" " + text).c_str(), file_);
    } else {
        if (lineOpen_) std::fputc('\n', file_);
        std::fputs((TimeStamp() + " " + text).c_str(), file_);
    }
    lineOpen_ = true;
    std::fflush(file_);
}

void ProtocolLog::EndLine() {
    if (!lineOpen_) return;
    std::fputc('\n', file_);
    std::fflush(file_);
    lineOpen_ = false;
}

}  // namespace orv
