#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

// Where the standard output and error of a detached program go: to this
// process's own, or nowhere, for a helper whose complaints mean nothing to
// the user.
enum class DetachedOutput { Inherited, Discarded };

// Starts a program without waiting for it: it runs in a session of its own,
// outlives this process and leaves no zombie behind. False when it could not
// be started.
bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workingDir = {}, DetachedOutput output = DetachedOutput::Inherited);

int CurrentProcessId();

// Sets a variable of this process's environment, or removes it when value
// is none; the programs it starts inherit the change.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

}  // namespace orv::platform
