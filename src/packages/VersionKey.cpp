#include "packages/VersionKey.h"

#include "util/StringUtils.h"
#include "util/VersionInfo.h"

namespace orv {

VersionKey VersionKeyOf(std::string_view versionText) {
    VersionKey key;
    if (versionText.empty()) return key;
    const std::vector<std::string> parts = SplitText(versionText, '.');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i + 1 == parts.size())
            key.Build = ZeroPad(parts[i], 10);
        else
            key.Version += ZeroPad(parts[i], 5);
    }
    return key;
}

VersionKey FileVersionKey(const std::string& path) {
    return VersionKeyOf(VersionInfoValue(path, kFileVersionPath));
}

}  // namespace orv
