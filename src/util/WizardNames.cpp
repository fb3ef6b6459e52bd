#include "util/WizardNames.h"

#include <string>

#include "platform/FileSystem.h"
#include "util/StringUtils.h"

namespace orv {

bool IsWizardOwnName(std::string_view part) {
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    const std::string name = LowerCase(part);
    if (name == LowerCase(kJournalFolderName) || name == LowerCase(kSettingsFileName) ||
        name.ends_with(kUninstallRecordExtension) || platform::IsPartName(name))
        return true;
    for (const char* extension : kLockExtensions)
        if (name.ends_with(extension)) return true;
    return false;
}

}  // namespace orv
