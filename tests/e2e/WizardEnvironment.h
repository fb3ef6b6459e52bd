#pragma once
// What every end-to-end test gives the real wizard: the test's own home,
// system root and temporary folder, no display, no network (the download
// server is a closed port on this machine), and its own copy of orvsetup.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TempEnvironment.h"

namespace orv::test {

inline std::vector<std::string> WizardEnvironment(const TempEnvironment& temp, const std::filesystem::path& wizardDir) {
    std::vector<std::string> env = temp.ChildEnvironment();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("LANG=C.UTF-8");
    env.push_back("ORVSETUP_SERVER=127.0.0.1:9");
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::filesystem::create_directories(wizardDir);
    std::filesystem::copy_file(std::filesystem::path(ORV_BIN_DIR) / "orvsetup", wizardDir / "orvsetup");
    return env;
}

}  // namespace orv::test
