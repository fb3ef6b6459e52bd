#pragma once
// Resources built into the program (message catalogues, pictures, the scopy
// program as Base64 text). cmake/OrvHelpers.cmake embeds them at build time:
// on Windows through the resource compiler into the program's resource
// section, elsewhere as a table in the program's data.
#include <cstddef>
#include <optional>
#include <string_view>

namespace orv::platform {

// The bytes of the resource; names and types compare ignoring ASCII case.
// nullopt when the program carries no such resource.
std::optional<std::string_view> FindResource(std::string_view name, std::string_view type);

// One resource as the generated file of orv_embed_resources describes it.
struct EmbeddedResource {
    const char* name;
    const char* type;
    const unsigned char* data;
    std::size_t size;
};

// Called by the generated file at static-initialisation time; the table must
// live as long as the program. Windows builds have no such table: their
// resources are the system's.
void RegisterResources(const EmbeddedResource* table, std::size_t count);

}  // namespace orv::platform
