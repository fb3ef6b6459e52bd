#pragma once
// The comparable form of a file version, as package records hold it.
#include <compare>
#include <string>
#include <string_view>

namespace orv {

struct VersionKey {
    std::string Version;  // every part but the last as 5 digits, joined
    std::string Build;    // the last part as 10 digits

    // Ordered as versions are: by the version, then by the build.
    auto operator<=>(const VersionKey&) const = default;
};

// The key of a version text such as "2.0.3.17"; empty for an empty text.
VersionKey VersionKeyOf(std::string_view versionText);
// The version text of a key, each part without its leading zeros:
// "2.0.3.17" for the key of that text; empty for an empty key.
std::string VersionText(const VersionKey& key);
// The key of the FileVersion in the version table of the file at path; two
// empty texts when the file or its version table is missing.
VersionKey FileVersionKey(const std::string& path);

}  // namespace orv
