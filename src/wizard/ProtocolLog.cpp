#include "wizard/ProtocolLog.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include "platform/FileSystem.h"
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
    std::ofstream file(platform::Utf8Path(path), std::ios::app);
    if (!file.is_open()) {
        error =
            Format("Не вдалося відкрити журнал '%s' для запису: %s", {path, std::generic_category().message(errno)});
        return nullptr;
    }
    return std::unique_ptr<ProtocolLog>(new ProtocolLog(std::move(file)));
}

ProtocolLog::~ProtocolLog() {
    EndLine();
}

void ProtocolLog::Write(const std::string& text, Append append) {
    if (append == Append::Yes && lineOpen_) {
        file_ << " " << text;
    } else {
        if (lineOpen_) file_ << '\n';
        file_ << TimeStamp() << " " << text;
    }
    lineOpen_ = true;
    file_.flush();
}

void ProtocolLog::EndLine() {
    if (!lineOpen_) return;
    file_ << '\n';
    file_.flush();
    lineOpen_ = false;
}

}  // namespace orv
