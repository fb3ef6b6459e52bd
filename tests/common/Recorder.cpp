// A small real program for the tests of replacing and starting files: it
// notes the arguments it was started with, one a line, in a file beside its
// own ("<program>.started"), written beside that and renamed into place so
// that it appears whole. Bytes appended to the program (a tag that tells two
// copies apart) do not change what it does.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/Paths.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path self = orv::platform::ExecutablePath();
    std::string lines;
    for (const std::string& argument : orv::platform::ProgramArguments(argc, argv)) lines += argument + "\n";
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
