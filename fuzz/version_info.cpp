// The version table of a program file: PE resources and this project's
// own ELF section.
#include "FuzzInput.h"
#include "util/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    const std::string path = fuzz::InputFile("program.exe", data, size);
    (void)VersionInfoValue(path, kFileVersionPath);
    (void)VersionInfoValue(path, "\\StringFileInfo\\040904B0\\ProductName");
    return 0;
}
