#pragma once
// Resources built into the program (message catalogues, pictures, the scopy
// program as Base64 text). cmake/OrvHelpers.cmake embeds them at build time.
#include <optional>
#include <string_view>

namespace orv::platform {

std::optional<std::string_view> FindResource(std::string_view name, std::string_view type);

}  // namespace orv::platform
