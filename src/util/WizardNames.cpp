#include "util/WizardNames.h"

#include <cctype>
#include <string>

#include "platform/FileSystem.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

// A name such as "orvset~1" or "orvset~12.uni": at most six characters, "~"
// and a number, and at most three characters after a dot.
bool IsShortFormName(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::size_t tilde = base.rfind('~');
    if (tilde == std::string_view::npos || tilde == 0 || tilde > 6 || tilde + 1 == base.size()) return false;
    for (const char c : base.substr(tilde + 1))
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return dot == std::string_view::npos || name.size() - dot - 1 <= 3;
}

}  // namespace

bool IsWizardOwnName(std::string_view part) {
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    const std::string name = LowerCase(part);
    if (name == LowerCase(kJournalFolderName) || name == LowerCase(kSettingsFileName) ||
        name.ends_with(kUninstallRecordExtension) || platform::IsPartName(name))
        return true;
    for (const char* extension : kLockExtensions)
        if (name.ends_with(extension)) return true;
    return IsShortFormName(name);
}

}  // namespace orv
