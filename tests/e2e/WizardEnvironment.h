#pragma once
// What every end-to-end test gives the real wizard: the test's own home,
// system root and temporary folder, no display, no network (the download
// server is a closed port on this machine), and its own copy of orvsetup.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/TempEnvironment.h"
#include "platform/ChildProcess.h"

namespace orv::test {

// The demo's recipes and files, and the folder of the programs the build made.
inline const std::filesystem::path kDemo = std::filesystem::path(ORV_TEST_DATA) / ".." / ".." / "demo";
inline const std::filesystem::path kBin = ORV_BIN_DIR;

// Builds a demo recipe into a set file with the real orvpack, making the
// set's folder when missing; false, with the command said, when it fails.
inline bool BuildDemoSet(const std::string& manifest, const std::filesystem::path& out) {
    std::filesystem::create_directories(out.parent_path());
    const std::string command = "cd '" + kDemo.string() + "' && '" + (kBin / "orvpack").string() + "' build " +
                                manifest + " -o '" + out.string() + "' >/dev/null";
    const bool built = std::system(command.c_str()) == 0;
    EXPECT_TRUE(built) << command;
    return built;
}

inline std::vector<std::string> WizardEnvironment(const TempEnvironment& temp, const std::filesystem::path& wizardDir) {
    std::vector<std::string> env = temp.ChildEnvironment();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("LANG=C.UTF-8");
    env.push_back("ORVSETUP_SERVER=127.0.0.1:9");
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::filesystem::create_directories(wizardDir);
    std::filesystem::copy_file(kBin / "orvsetup", wizardDir / "orvsetup");
    return env;
}

// How a run of the wizard ended: its exit code (-1 when it did not end
// within two minutes) and what it wrote.
struct WizardRun {
    int exitCode;
    std::string out, err;
};

inline WizardRun RunWizard(const std::filesystem::path& wizard, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
    platform::ChildProcess child(wizard, args, env);
    EXPECT_TRUE(child.Started());
    const auto code = child.WaitExit(std::chrono::seconds(120));
    EXPECT_TRUE(code.has_value()) << "the wizard did not end";
    return {code.value_or(-1), child.Stdout(), child.Stderr()};
}

// Places outside the test's own that a wrong location would change: what
// lies in them, as a sorted listing. home is the real home folder, read
// before a TempEnvironment moved HOME.
inline std::string OutsideListing(const std::string& home) {
    namespace fs = std::filesystem;
    std::vector<fs::path> places = {"/opt/Kelmar", "/var/lib/kelmar", "/usr/local/share/applications/Kelmar"};
    if (!home.empty())
        for (const char* sub : {".config/kelmar", ".local/share/applications/Kelmar", ".local/share/Kelmar", "Desktop"})
            places.push_back(fs::path(home) / sub);
    std::vector<std::string> entries;
    std::error_code ec;
    for (const fs::path& place : places)
        for (auto it = fs::recursive_directory_iterator(place, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            entries.push_back(it->path().string());
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& e : entries) text += e + "\n";
    return text;
}

}  // namespace orv::test
