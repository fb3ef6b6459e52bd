#pragma once
// The comparable form of a file version, as package records hold it.
#include <string>
#include <string_view>

namespace orv {

struct VersionKey {
    std::string Version;  // every part but the last as 5 digits, joined
    std::string Build;    // the last part as 10 digits
};

// The key of a version text such as "2.0.3.17"; empty for an empty text.
VersionKey VersionKeyOf(std::string_view versionText);
// The key of the FileVersion in the version table of the file at path; two
// empty texts when the file or its version table is missing.
VersionKey FileVersionKey(const std::string& path);

}  // namespace orv
