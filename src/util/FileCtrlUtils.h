#pragma once
// File-system helpers. Folder names are kept without a trailing separator
// except where a function says otherwise; the separator is the platform's.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace orv {

// The folder can be written to: a new file "chk.tmp" can be created in it.
bool CanWriteFolder(const std::string& folder);

enum class WithFolder { No, Yes };
// Files (not folders) in folder matching mask ("*" and "?", case ignored),
// as bare names or with the folder in front.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& mask, WithFolder withFolder);
void DeleteFiles(const std::string& folder, const std::string& mask);

// Size of the first file that path (which may hold a mask) names; 0 when none.
std::int32_t FileSizeOf(const std::string& path);

// The user's temporary folder, with a trailing separator.
std::string TempFolder();
// A new folder inside the temporary folder that only this user may enter,
// without a trailing separator. Throws when it cannot be made.
std::string NewPrivateTempFolder();

// The whole content of the regular file at path; none when path names no
// regular file, the file cannot be read or it is longer than limit bytes.
std::optional<std::string> ReadFileBytes(const std::string& path,
                                         std::uintmax_t limit = std::numeric_limits<std::uintmax_t>::max());

bool DirectoryExists(const std::string& folder);
// A file of that name exists (a folder does not count).
bool FileExists(const std::string& path);
// A folder as it enters the program (typed, found in the registry, read
// from a record): the same folder without separators at its end, so that
// it names one place one way and joins with "/". The root stays the root.
std::filesystem::path FolderPath(const std::string& folder);
// The folder's text ending in one separator, for the texts that hold a
// folder so: the special folders, and the folders that the uninstall record
// and the registry's values store that way. An empty folder gives the
// separator alone.
std::string FolderTextWithSeparator(const std::string& folder);
// Creates the folder with all missing parents, each with the mode of a
// folder of an installation (platform::CreateFolder); false when it cannot.
bool ForceDirectories(const std::string& folder);
// Both name the same folder once "..", trailing separators and links are
// resolved; a folder that does not exist yet counts by the path it would
// have. An empty name is no folder and never the same as another.
bool SameFolder(const std::string& a, const std::string& b);

// Both paths are written the same, part by part, as the system compares
// names (ignoring case and the kind of separator on Windows); nothing on
// disk is looked at. For a path read from a store, which another program
// or another version may have written in another form.
bool SamePathText(const std::filesystem::path& a, const std::filesystem::path& b);

// The file or folder called name in folder, which the system's names and
// those of the packages name ignoring case: each part of name ("sub/a.dll"
// has two) is the entry spelt so when there is one, else one that differs
// only in letter case, else the part as name writes it. So
// "SUB/A.DLL" finds "folder/sub/a.dll", and a name nothing matches gives
// folder/name.
std::string FileInFolderIgnoringCase(const std::string& folder, const std::string& name);

// The cause of a failed file operation in the user's words, for a
// protocol line: the causes a user can act on by name ("на диску
// недостатньо місця"), any other by its number. The system's own text is
// English on most systems and is never shown.
std::string SystemErrorText(const std::error_code& ec);

// Wildcard match of a file name ("*" and "?"), ignoring case.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace orv
