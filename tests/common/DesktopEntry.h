#pragma once
// Judging desktop entries by the tools users' desktops trust: the
// validator of desktop-file-utils, and GLib's launcher, which reads the
// Exec key back into the arguments a program receives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/TempEnvironment.h"
#include "e2e/Wait.h"
#include "platform/ChildProcess.h"

namespace orv::test {

// The program's path from PATH; empty when it is not installed.
inline std::filesystem::path FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const auto candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

inline std::vector<std::string> ToolEnvironment(const TempEnvironment& env) {
    std::vector<std::string> vars = env.ChildEnvironment();
    vars.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    return vars;
}

// What desktop-file-validate says about the file: empty when it finds
// nothing wrong (hints included).
inline std::string ValidateDesktopEntry(const TempEnvironment& env, const std::filesystem::path& file) {
    const auto tool = FindTool("desktop-file-validate");
    if (tool.empty()) return "desktop-file-validate is not installed";
    platform::ChildProcess child(tool, {file.string()}, ToolEnvironment(env));
    const auto code = child.WaitExit();
    if (!code) return "desktop-file-validate did not finish";
    return *code == 0 ? child.Stdout() + child.Stderr()
                      : "exit " + std::to_string(*code) + ": " + child.Stdout() + child.Stderr();
}

// What xmllint says of a menu file checked against the menu format's
// document type, kept with the tests: empty when the file is valid. The
// document type the file names is never fetched.
inline std::string ValidateMenuFile(const TempEnvironment& env, const std::filesystem::path& file) {
    const auto tool = FindTool("xmllint");
    if (tool.empty()) return "xmllint is not installed";
    const std::string dtd = ORV_TEST_DATA "/menus/menu.dtd";
    platform::ChildProcess child(tool, {"--noout", "--nonet", "--dtdvalid", dtd, file.string()}, ToolEnvironment(env));
    const auto code = child.WaitExit();
    if (!code) return "xmllint did not finish";
    return *code == 0 ? std::string() : "exit " + std::to_string(*code) + ": " + child.Stdout() + child.Stderr();
}

// A program at `program` (made here) that writes the arguments it was
// started with, its own path first, one a line, into `record`.
inline void WriteRecordingProgram(const std::filesystem::path& program, const std::filesystem::path& record) {
    std::ofstream(program) << "#!/bin/sh\n"
                              "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                  record.string() +
                                  ".tmp'\n"
                                  "mv '" +
                                  record.string() + ".tmp' '" + record.string() + "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

// Opens the desktop entry as a desktop would (GLib's "gio launch") and
// returns the arguments the recording program received; none when it was
// not started.
inline std::optional<std::vector<std::string>> LaunchDesktopEntry(const TempEnvironment& env,
                                                                  const std::filesystem::path& file,
                                                                  const std::filesystem::path& record) {
    const auto tool = FindTool("gio");
    if (tool.empty()) return std::nullopt;
    platform::ChildProcess child(tool, {"launch", file.string()}, ToolEnvironment(env));
    if (child.WaitExit() != 0 || !WaitUntil([&] { return std::filesystem::exists(record); })) return std::nullopt;
    std::ifstream in(record);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
}

}  // namespace orv::test
