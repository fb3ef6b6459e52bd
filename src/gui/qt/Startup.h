#pragma once
// The decisions taken when the program starts, before any window exists:
// the run mode read from the command line and the texts of the two start-up
// message boxes. main() performs them; they live here so tests can reach them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/SetupMode.h"
#include "wizard/Ui.h"

namespace orv {

struct CommandLineChoice {
    std::uint8_t mode = kModeNone;
    std::string updateFile;               // the file after /update, as typed
    std::optional<MessageBoxSpec> error;  // shown instead of starting the wizard
};

// Reads the program's parameters (without the program name). Only the first
// parameter decides and is compared ignoring ASCII case; everything that is
// not a known switch starts the interactive wizard.
CommandLineChoice ParseCommandLine(const std::vector<std::string>& args);

// The installed application is still running and did not close.
MessageBoxSpec ApplicationRunningBox();
// "/update" was followed by something that is not an existing file.
MessageBoxSpec BadUpdateFileBox(const std::string& first, const std::string& second);

}  // namespace orv
