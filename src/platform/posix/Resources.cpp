#include "platform/Resources.h"

#include <vector>

namespace orv::platform {

namespace {

struct Table {
    const EmbeddedResource* entries;
    std::size_t count;
};

// A function-local static, so that tables registering themselves during
// static initialisation of other files always find it constructed.
std::vector<Table>& Tables() {
    static std::vector<Table> tables;
    return tables;
}

bool SameAsciiText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

void RegisterResources(const EmbeddedResource* table, std::size_t count) {
    Tables().push_back({table, count});
}

std::optional<std::string_view> FindResource(std::string_view name, std::string_view type) {
    for (const Table& table : Tables()) {
        for (std::size_t i = 0; i < table.count; ++i) {
            const EmbeddedResource& r = table.entries[i];
            if (SameAsciiText(r.name, name) && SameAsciiText(r.type, type))
                return std::string_view(reinterpret_cast<const char*>(r.data), r.size);
        }
    }
    return std::nullopt;
}

}  // namespace orv::platform
