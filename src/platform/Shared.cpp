#include "Shared.h"

#include <system_error>

namespace fs = std::filesystem;

namespace orv::platform::shared {

std::optional<fs::path> NearestExisting(const fs::path& path) {
    std::error_code ec;
    fs::path probe = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    while (!fs::exists(probe, ec)) {
        if (!probe.has_relative_path()) return std::nullopt;
        probe = probe.parent_path();
    }
    return probe;
}

std::optional<std::string> RegistryKeyPath(std::string_view key) {
    if (!key.empty() && key.front() == '\\') key.remove_prefix(1);
    if (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    if (key.find("\\\\") != std::string_view::npos || (!key.empty() && (key.front() == '\\' || key.back() == '\\')))
        return std::nullopt;
    return std::string(key);
}

std::string RegistryHex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ',';
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

}  // namespace orv::platform::shared
