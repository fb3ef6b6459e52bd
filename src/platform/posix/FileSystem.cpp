#include "platform/FileSystem.h"

#include "platform/Shared.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace orv::platform {

std::optional<std::uint64_t> DiskFree(const fs::path& path) {
    // The folder may not exist yet (it is about to be created); its volume is
    // the one of the nearest existing parent.
    const auto probe = shared::NearestExisting(path);
    if (!probe) return std::nullopt;
    struct statvfs st {};
    if (::statvfs(probe->c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

namespace {

bool IsRunningProgram(const fs::path& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
    // A file without execute bits cannot have been started as a program, so
    // the walk over the processes (slow with many of them, and done for every
    // file an installation places) is left out for it.
    if ((target.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        // Processes of other users cannot be looked into; they are skipped.
        const std::string exe = std::string("/proc/") + entry->d_name + "/exe";
        struct stat st {};
        if (::stat(exe.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace

std::optional<fs::path> CreatePrivateFolder(const fs::path& parent) {
    std::string name = (parent / (std::string(kPrivateFolderPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(name.data())) return std::nullopt;
    return fs::path(name);
}

std::FILE* OpenForAppending(const fs::path& path, AppendRefusal& why, std::error_code& ec) {
    why = AppendRefusal::Failed;
    // A file that is there is opened as it is, and only a missing one is
    // created, so that a file of another user in a shared folder is found
    // and named as such (the system may refuse to create over it). Without
    // O_NONBLOCK a FIFO planted under the name would hold the open.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == ELOOP) why = AppendRefusal::Link;
        ec = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ec = std::error_code(errno, std::generic_category());
    } else if (!S_ISREG(st.st_mode)) {
        why = AppendRefusal::NotAFile;
    } else if (st.st_nlink > 1) {
        why = AppendRefusal::Link;
    } else if (st.st_uid != ::geteuid()) {
        why = AppendRefusal::OtherOwner;
    } else if (std::FILE* file = ::fdopen(fd, "ab")) {
        why = AppendRefusal::None;
        return file;
    } else {
        ec = std::error_code(errno, std::generic_category());
    }
    ::close(fd);
    return nullptr;
}

bool CreateFolder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return false;
    return ::chmod(path.c_str(), 0755) == 0;
}

std::unique_ptr<UnnamedFile> UnnamedFile::Create(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // The file is named, given permissions and synced through its
    // descriptor's entry in /proc. Whether that entry can be used is the
    // same for every file of the process, so it is asked once, not for each
    // of the thousands of files an installation places.
    fs::path path = "/proc/self/fd/" + std::to_string(fd);
    static const bool procUsable = ::access(path.c_str(), W_OK) == 0;
    if (!procUsable) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<UnnamedFile>(new UnnamedFile(fd, std::move(path)));
}

UnnamedFile::~UnnamedFile() {
    ::close(fd_);
}

bool UnnamedFile::Write(const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool UnnamedFile::Seek(std::uint64_t offset) {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool UnnamedFile::Link(const fs::path& path) {
    return ::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void RenameOver(const fs::path& from, const fs::path& to, std::error_code& ec) {
    // A rename replaces a file whatever its own permissions.
    fs::rename(from, to, ec);
}

bool SamePathPart(const fs::path& a, const fs::path& b) {
    return a.native() == b.native();
}

bool IsLink(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsFileInUse(const fs::path& path) {
    // A lock says nothing here: a file is unlinked or renamed over whoever
    // holds it, and any user who may read a file may lock it, so a lock
    // taken by another user would otherwise stall the wizard and scopy.
    return IsRunningProgram(path);
}

bool MustDeferReplacement(const fs::path& path, const fs::path& runningWizard) {
    std::error_code ec;
    return !runningWizard.empty() && fs::equivalent(path, runningWizard, ec) && !ec;
}

std::unique_ptr<HeldFolder> HeldFolder::OpenBelow(const fs::path& base, const fs::path& relative, Refusal& why,
                                                  fs::path& where) {
    why = Refusal::Other;
    where = base;
    int fd = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    for (const fs::path& part : relative) {
        if (part.empty()) continue;
        where /= part;
        const auto enter = [&] { return ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); };
        int next = enter();
        // Another process may make the folder between the two calls; then
        // it is entered as if it had been there. A folder made here is this
        // user's alone until it is held, and then gets the mode of a folder
        // of an installation (0755), whatever the umask.
        if (next < 0 && errno == ENOENT) {
            const bool made = ::mkdirat(fd, part.c_str(), 0700) == 0;
            if (made || errno == EEXIST) next = enter();
            if (made && next >= 0) ::fchmod(next, 0755);
        }
        if (next < 0) {
            struct stat st {};
            if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) why = Refusal::Link;
            ::close(fd);
            return nullptr;
        }
        ::close(fd);
        fd = next;
    }
    why = Refusal::None;
    return std::unique_ptr<HeldFolder>(new HeldFolder(fd, "/proc/self/fd/" + std::to_string(fd)));
}

HeldFolder::~HeldFolder() {
    ::close(fd_);
}

bool ProbeNewFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::unlink(path.c_str());
    ::close(fd);
    return true;
}

std::FILE* CreateNewFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
    return file;
}

bool SyncFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool SyncVolumes(const std::vector<fs::path>& places) {
    std::vector<dev_t> flushed;
    bool ok = true;
    for (const fs::path& place : places) {
        const auto existing = shared::NearestExisting(place);
        struct stat st {};
        if (!existing || ::stat(existing->c_str(), &st) != 0) continue;
        if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
        flushed.push_back(st.st_dev);
        // syncfs writes back the whole file system of the descriptor, its
        // folders' entries included: one call instead of a sync per file.
        const int fd = ::open(existing->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) ok = false;
        if (fd >= 0) ::close(fd);
    }
    return ok;
}

namespace {

// Gives the open folder or file fd to the group gid (when give) with the
// mode of a shared one; a folder's entries follow, each opened from the
// folder itself without following a link.
bool ShareOpen(int fd, gid_t gid, bool give) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const bool folder = S_ISDIR(st.st_mode);
    // A second name of a file could be one of the system's files.
    if (!folder && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) return true;
    const mode_t mode = folder ? 02775 : (st.st_mode & S_IXUSR) ? 0775 : 0664;
    if ((give && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) || ::fchmod(fd, mode) != 0) return false;
    if (!folder) return true;
    DIR* dir = ::fdopendir(::dup(fd));
    if (!dir) return false;
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const int child = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (child < 0) {
            // A link is left as it is; an entry gone meanwhile needs nothing.
            if (errno != ELOOP && errno != ENOENT) ok = false;
            continue;
        }
        ok = ShareOpen(child, gid, give) && ok;
        ::close(child);
    }
    ::closedir(dir);
    return ok;
}

std::optional<gid_t> GroupId(const std::string& name) {
    std::vector<char> buffer(16384);
    struct group* found = nullptr;
    struct group entry {};
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->gr_gid;
}

}  // namespace

bool GroupExists(const std::string& name) {
    return GroupId(name).has_value();
}

GroupShare ShareWithGroup(const std::vector<fs::path>& folders, const std::string& group) {
    std::optional<gid_t> gid;
    for (const fs::path& folder : folders) {
        struct stat st {};
        if (group.empty() && !gid && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            (st.st_mode & S_ISGID) != 0)
            gid = st.st_gid;
    }
    if (!gid) {
        gid = GroupId(group.empty() ? "users" : group);
        if (!gid) return GroupShare::NoSuchGroup;
    }
    for (const fs::path& folder : folders) {
        // The folders themselves are taken as they are, as the
        // installation's folders are.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return GroupShare::Failed;
        const bool ok = ShareOpen(fd, *gid, ::geteuid() == 0);
        ::close(fd);
        if (!ok) return GroupShare::Failed;
    }
    return GroupShare::Done;
}

bool OwnedPrivately(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    const bool owner = st.st_uid == ::geteuid() || st.st_uid == 0;
    return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::unique_ptr<FileLock> FileLock::Acquire(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() {
    ::close(fd_);
}

}  // namespace orv::platform
