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

std::string VersionText(const VersionKey& key) {
    if (key.Version.empty() && key.Build.empty()) return {};
    // A part is a number; its text without the padding is the number's.
    const auto part = [](std::string_view digits) {
        const std::size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
    };
    std::string text;
    for (std::size_t at = 0; at < key.Version.size(); at += 5)
        text += part(std::string_view(key.Version).substr(at, 5)) + ".";
    return text + part(key.Build);
}

VersionKey FileVersionKey(const std::string& path) {
    return VersionKeyOf(VersionInfoValue(path, kFileVersionPath));
}

}  // namespace orv
