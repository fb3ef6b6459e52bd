#pragma once
// Helpers that the implementations of every system share; not part of the
// layer's interface.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform::shared {

// The path made absolute, or its nearest parent that exists: a folder
// about to be created lives on the volume of that parent. None when no part
// of it exists or it cannot be made absolute.
std::optional<std::filesystem::path> NearestExisting(const std::filesystem::path& path);

// A registry key path without a leading or trailing "\"; none when a name
// inside it is empty ("a\\b"), which no key can have.
std::optional<std::string> RegistryKeyPath(std::string_view key);

// Bytes of a binary registry value as the store's dump shows them: two hex
// digits each, separated by commas.
std::string RegistryHex(std::string_view bytes);

}  // namespace orv::platform::shared
