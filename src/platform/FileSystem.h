#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// The path that UTF-8 text names, as every text of this system is UTF-8.
// The constructor from std::string would read the bytes in the code page of
// the C library where paths are wide (Windows), so that a Cyrillic name came
// out as another one.
inline std::filesystem::path Utf8Path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The UTF-8 text of path, the reverse of Utf8Path; string() would give the
// bytes of the C library's code page where paths are wide.
inline std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Whether two parts of paths (a name, a drive, a root) are the same as this
// system's file names compare: byte for byte here, ignoring case and the
// kind of separator on Windows. Only the text is compared; nothing on disk
// is looked at.
bool SamePathPart(const std::filesystem::path& a, const std::filesystem::path& b);

// The path names a link itself, not what it leads to: a symbolic link, and
// on Windows any reparse point, a junction included, which the standard
// library there follows without saying so.
bool IsLink(const std::filesystem::path& path);

// Bytes available to this user on the volume that holds path (the nearest
// existing parent counts); nullopt when the system cannot tell.
std::optional<std::uint64_t> DiskFree(const std::filesystem::path& path);

// The hidden name a writer gives a new file beside target before renaming it
// over target: ".<name>.<16 hex digits>.part". Every writer uses it, so the
// journal of a run cut short between writing and renaming finds the file.
std::filesystem::path PartPathBeside(const std::filesystem::path& target);
// Whether name has the form PartPathBeside gives (".<name>.<16 hex
// digits>.part"). Only the text is looked at.
bool IsPartName(std::string_view name);

// Opens path for appending, so that every write lands at the end of the
// file, and creates it when it is missing. A shared folder lets another
// user put something under the name first, which the wizard, often running
// as an administrator, must not write through: a link standing at
// path is not followed, and neither a file with more than one name (a hard
// link to elsewhere) nor anything but a plain file is written; where files
// have owners, a file that belongs to another user is not either. nullptr
// then, with why saying which; for any other failure why is Failed and ec
// the system's reason.
enum class AppendRefusal { None, Link, NotAFile, OtherOwner, Failed };
std::FILE* OpenForAppending(const std::filesystem::path& path, AppendRefusal& why, std::error_code& ec);

// Makes the folder path, whose parent exists, with the mode of a folder of
// an installation (0755 where files have modes), whatever the process's
// umask. It is first made for this user alone, so that nobody else can put
// anything into it before it has its mode. False when it exists already or
// cannot be made.
bool CreateFolder(const std::filesystem::path& path);

// Renames from over the file to, as std::filesystem::rename does. Where the
// system refuses to replace a read-only file (Windows), to loses the
// attribute for the rename and keeps it when the rename fails all the same;
// the file put in its place has the attributes of from.
void RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// A file is in use when it cannot be replaced now. Where files are
// unlinked or renamed over whoever has them open (POSIX), that is only the
// program file of a running process (the wizard, whose end scopy awaits);
// a lock, which any user who may read the file can take, never counts.
// Where they are not (Windows), another process that holds the file open
// unshared or locked makes it in use as well.
bool IsFileInUse(const std::filesystem::path& path);

// Whether a new file for path must wait until the wizard has ended instead
// of taking its place now. Here a file is replaced by renaming a new one
// over it, which neither a lock of another process nor a program running
// from it can prevent; only the running wizard's own file must wait, since
// the wizard has to make way for the new one and be started again. Where
// files in use cannot be replaced, every file in use has to wait. Removing
// a file is held back by the same, so the uninstall asks this too.
bool MustDeferReplacement(const std::filesystem::path& path, const std::filesystem::path& runningWizard);

// Creates path as a new file for reading and writing (failing when it
// exists) and removes it again at once. True when the file could be created.
bool ProbeNewFile(const std::filesystem::path& path);

// Opens path for writing as a new file of this user, failing when anything
// has that name already (a link to elsewhere included), so that nothing
// planted under the name is written through. nullptr when it cannot be made;
// the caller closes the stream with std::fclose.
std::FILE* CreateNewFile(const std::filesystem::path& path);

// Makes the contents of the file durable, so that a rename over an older
// file cannot leave an empty file behind after a power failure. False when
// the file cannot be opened or synced.
bool SyncFile(const std::filesystem::path& path);

// Makes the entries of a folder durable: the files made, renamed or removed
// in it survive a power failure once this returns true.
bool SyncFolder(const std::filesystem::path& folder);

// Makes everything written so far to the volumes that hold these places
// durable, contents and names alike, with one flush per volume however many
// places lie on it. A place that no longer exists counts by its nearest
// existing parent. False when a volume could not be flushed.
bool SyncVolumes(const std::vector<std::filesystem::path>& places);

// Whether path itself (a link is not followed) belongs to this user or to
// the administrator and nobody else may change it: what the wizard reads
// back of its own (a journal) must not be another user's work.
bool OwnedPrivately(const std::filesystem::path& path);

// Gives the folders of an installation for all users, and everything in
// them, to the group of its users, so that each of them may change what is there and
// add to it: the group becomes the folder's and the files', the folders
// become writable by the group and setgid (02775, so that what a member adds
// stays the group's), the files writable by the group (0664; programs 0775).
// A link, a file with a second name (which could be one of the system's
// files) and anything else but a plain file or folder is left as it is, and
// nothing is followed out of the folder whatever is renamed meanwhile. Only
// the administrator may give files to another group: for anyone else the
// group stays as it is and only the modes change. Where files have no
// groups (Windows, whose shared folders give their users access as the
// system sets them up), nothing is done. An empty group name stands for the
// group of the first of the folders that was shared before (a setgid
// folder), so that an update keeps the group its installation chose, a
// folder it makes included; otherwise for the system's group of ordinary
// users, "users".
enum class GroupShare { Done, NoSuchGroup, Failed };
GroupShare ShareWithGroup(const std::vector<std::filesystem::path>& folders, const std::string& group);
// Whether the system knows a group of users by that name (always, where
// folders are not shared by group).
bool GroupExists(const std::string& name);

// Creates a new folder inside parent that only this user may enter (mode
// 0700), under a name nobody can guess or take first. None when it cannot
// be made.
std::optional<std::filesystem::path> CreatePrivateFolder(const std::filesystem::path& parent);

// A folder below a base folder, entered part by part without following a
// link, and held open, so that files are written into the very folder that
// was checked, whatever is renamed or linked meanwhile. Missing parts are
// made. The base folder itself is taken as it is (a user may keep the
// installation behind a link of their own).
class HeldFolder {
public:
    enum class Refusal { None, Link, Other };
    // None when a part is a link (why = Link) or cannot be entered or made
    // (why = Other); where is then the part that failed.
    static std::unique_ptr<HeldFolder> OpenBelow(const std::filesystem::path& base,
                                                 const std::filesystem::path& relative, Refusal& why,
                                                 std::filesystem::path& where);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // A path that reaches the held folder itself; a name appended to it is
    // looked up in that folder and nowhere else.
    const std::filesystem::path& Path() const { return path_; }

private:
    HeldFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

// The name that CreatePrivateFolder gives its folders begins with this.
inline constexpr const char* kPrivateFolderPrefix = "orvsetup-";

// A new file in a folder that has no name until Link gives it one. Should
// the process end before that, the system frees the file and nothing is left
// behind; a named file being written would stay as a leftover.
class UnnamedFile {
public:
    // None where the file system cannot hold unnamed files.
    static std::unique_ptr<UnnamedFile> Create(const std::filesystem::path& folder);
    ~UnnamedFile();
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    // A path through which the file can be opened, read, written, given
    // permissions and synced while it has no name.
    const std::filesystem::path& Path() const { return path_; }
    // Writes bytes at the end of what was written so far, through the
    // descriptor the file was made with; false when not all of them could
    // be written (a full disk).
    bool Write(const char* bytes, std::size_t size);
    // Moves where the next Write goes to offset from the start.
    bool Seek(std::uint64_t offset);
    // Gives the file the name path, which must not exist yet.
    bool Link(const std::filesystem::path& path);

private:
    UnnamedFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

// An exclusive advisory lock on a file, held until the object is destroyed.
// On Windows this also makes the file "in use" for IsFileInUse; elsewhere
// it only keeps other locks out.
class FileLock {
public:
    static std::unique_ptr<FileLock> Acquire(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace orv::platform
