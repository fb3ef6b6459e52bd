#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace orv::platform {

// Starts a program without waiting for it: it runs in a session of its own,
// outlives this process and leaves no zombie behind. False when it could not
// be started.
bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workingDir = {});

int CurrentProcessId();

}  // namespace orv::platform
