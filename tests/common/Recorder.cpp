// A small real program for the tests of replacing and starting files: it
// notes the arguments it was started with, one a line, in a file beside its
// own ("<program>.started"), written beside that and renamed into place so
// that it appears whole. Bytes appended to the program (a tag that tells two
// copies apart) do not change what it does. The mark of a program started by
// a replacement, when its environment carries one, follows the arguments.
// Started with "/hold" alone, it notes nothing and waits, so that its file
// is a running program's.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path self = orv::platform::ExecutablePath();
    const std::vector<std::string> arguments = orv::platform::ProgramArguments(argc, argv);
    // Started to hold its own file in use: it notes nothing and runs until
    // it is ended.
    if (arguments == std::vector<std::string>{"/hold"}) {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    std::string lines;
    for (const std::string& argument : arguments) lines += argument + "\n";
    // The mark of a program that a replacement started, after the arguments.
    if (const char* mark = std::getenv(orv::platform::kStartedByReplacementVariable))
        lines += std::string(orv::platform::kStartedByReplacementVariable) + "=" + mark + "\n";
    fs::path part = self, note = self;
    part += ".part";
    note += ".started";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << lines;
        if (!out.flush()) return 1;
    }
    std::error_code ec;
    fs::rename(part, note, ec);
    return ec ? 1 : 0;
}
