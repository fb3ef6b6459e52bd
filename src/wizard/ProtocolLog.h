#pragma once
// The protocol of a task kept in a file, for administrators who run the
// wizard unattended: every protocol line with the time it began, appended
// to the file named by "/log=FILE".
#include <cstdio>
#include <memory>
#include <string>

#include "task/Task.h"

namespace orv {

class ProtocolLog {
public:
    // Opens path for appending, creating the file when it is missing;
    // nullptr, and in error a Ukrainian sentence that says why, when it
    // cannot be written. A link standing at path, or a file another user
    // owns, is refused: the log often lies in a folder others can write,
    // and the wizard must never write through what they put there.
    static std::unique_ptr<ProtocolLog> Open(const std::string& path, std::string& error);
    ~ProtocolLog();
    ProtocolLog(const ProtocolLog&) = delete;
    ProtocolLog& operator=(const ProtocolLog&) = delete;

    // Takes a protocol line as the protocol does: a new line, or text added
    // to the last one ("...OK"). Each piece is on disk once this returns,
    // so a run that is killed still leaves what it had done in the log.
    void Write(const std::string& text, Append append);
    // Ends the open line, so that whatever comes next starts a line of its own.
    void EndLine();

private:
    explicit ProtocolLog(std::FILE* file) : file_(file, &std::fclose) {}
    void Put(const std::string& text);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    bool lineOpen_ = false;
};

}  // namespace orv
