#pragma once
// The names the wizard gives its own files inside an installation. A
// package set comes from outside, so none of its packages may take one of
// these names: a package written over the journal, the uninstall record or
// the settings file would steer what the wizard does next.
#include <string>
#include <string_view>

namespace orv {

// The folder that holds the journal of an installation or update.
inline constexpr const char* kJournalFolderName = ".orvsetup-journal";
// The uninstall record is the wizard's file name with this extension.
inline constexpr const char* kUninstallRecordExtension = ".uninst";
// The application's settings file, beside the application.
inline constexpr const char* kSettingsFileName = "Orvana.ini";
// The lock file the application's table engine keeps beside its tables.
inline constexpr const char* kTableLockFileName = "dbisam.lck";
// Lock files the wizard and the table engine keep end in one of these.
inline constexpr const char* kLockExtensions[] = {".lck", ".lock"};

// True when part, one name of a path (a file or one of its folders), is one
// of the above or a writer's unfinished file (platform::PartPathBeside), in
// any spelling that Windows takes for the same file: any letter case, with
// dots or spaces at its end, which Windows drops, or a short name of the
// form Windows gives long names ("ORVSET~1.UNI"), which may stand for any
// of them.
bool IsWizardOwnName(std::string_view part);

// Why Windows would not keep part, one name of a path (UTF-8), as the file
// of that very name, or empty when it would. A set is the same file on every
// build, so a name is taken as Windows takes it everywhere: dots and blanks
// at its end are dropped ("readme.txt." writes over "readme.txt"), a device
// name with any extension ("CON", "com1.txt", "CONOUT$") opens the device,
// and U+0098, which the package records' code page gives byte 0x98 with no
// character, is lost on its way to Windows. The reason completes "має ім'я, ...".
std::string WindowsNameRefusal(std::string_view part);


}  // namespace orv
