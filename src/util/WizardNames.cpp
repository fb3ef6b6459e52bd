/*
 * Tests one path component against names that Windows reserves or alters and names that the wizard
 * uses itself. WindowsNameRefusal answers with a phrase for the user, IsWizardOwnName with a bool.
 * Neither calls the other or splits a path at separators, so a caller passes single components and
 * asks both when both rules apply.
 */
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
    // "orvset~12.uni" passes: its tilde is at index 6 and digits follow. The last test refuses
    // "abc~", which the digit loop below would accept because it has nothing to check.
    if (tilde == std::string_view::npos || tilde == 0 || tilde > 6 || tilde + 1 == base.size()) return false;
    for (const char c : base.substr(tilde + 1))
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return dot == std::string_view::npos || name.size() - dot - 1 <= 3;
}

// A name Windows keeps for a device, whatever extension follows it.
bool IsDeviceName(std::string_view part) {
    std::string base = UpperCase(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    // The size test comes first so that base[3] exists; "COM1" matches, "COM0" and "COM10" do not.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
           base[3] <= '9';
}

}  // namespace

std::string WindowsNameRefusal(std::string_view part) {
    if (!part.empty() && (part.back() == '.' || part.back() == ' '))
        return "що закінчується крапкою або пропуском, які Windows відкидає";
    if (IsDeviceName(part)) return "яке Windows залишає для пристрою";
    if (part.find("\xC2\x98") != std::string_view::npos)
        return "з байтом 0x98, якому кодова сторінка 1251 не дає символу";
    return {};
}

bool IsWizardOwnName(std::string_view part) {
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    const std::string name = LowerCase(part);
    // Both sides are lowered because kSettingsFileName holds capitals. kTableLockFileName needs no
    // test of its own, since its ".lck" ending is caught below.
    if (name == LowerCase(kJournalFolderName) || name == LowerCase(kSettingsFileName) ||
        name.ends_with(kUninstallRecordExtension) || platform::IsPartName(name))
        return true;
    for (const char* extension : kLockExtensions)
        if (name.ends_with(extension)) return true;
    return IsShortFormName(name);
}

}  // namespace orv
