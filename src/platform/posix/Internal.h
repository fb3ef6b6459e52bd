#pragma once
// Helpers shared by the POSIX implementation files; not part of the layer's
// interface.
#include <filesystem>
#include <optional>
#include <string>

namespace orv::platform::posix {

// The runtime folder when it is safe to use: a real folder (not a link)
// owned by this user and closed to others. nullopt otherwise.
std::optional<std::filesystem::path> UsableRuntimeDir();

// The value of an environment variable; empty when unset.
std::string Env(const char* name);

}  // namespace orv::platform::posix
