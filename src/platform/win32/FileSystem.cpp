#include "platform/FileSystem.h"

#include "Internal.h"
#include "platform/Shared.h"

#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace orv::platform {

using win32::Handle;

std::optional<std::uint64_t> DiskFree(const fs::path& path) {
    // The folder may not exist yet (it is about to be created); its volume is
    // the one of the nearest existing parent.
    const auto probe = shared::NearestExisting(path);
    if (!probe) return std::nullopt;
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(probe->c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
}

void RenameOver(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::rename(from, to, ec);
    if (!ec) return;
    const DWORD attributes = ::GetFileAttributesW(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !(attributes & FILE_ATTRIBUTE_READONLY))
        return;
    // A read-only file refuses to be replaced, as it refuses to be deleted.
    if (!::SetFileAttributesW(to.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return;
    ec.clear();
    fs::rename(from, to, ec);
    if (ec) ::SetFileAttributesW(to.c_str(), attributes);
}

bool SamePathPart(const fs::path& a, const fs::path& b) {
    // The ordinal comparison ignoring case is the one the file system
    // itself applies to names.
    const std::wstring left = fs::path(a).make_preferred().native();
    const std::wstring right = fs::path(b).make_preferred().native();
    return ::CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

bool IsLink(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsFileInUse(const fs::path& path) {
    // A file that another handle holds open refuses a handle that shares
    // nothing, and the program file of a running process refuses one that
    // may write (Wine lets such a file be read unshared): either is the
    // sharing violation that would make replacing or deleting it fail. A
    // read-only file refuses writing with another error and is not in use.
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

namespace {

// Whether both paths name the same file: the same index on the same volume,
// whatever the spelling, links and short names included.
bool SameFile(const fs::path& a, const fs::path& b) {
    BY_HANDLE_FILE_INFORMATION info[2]{};
    const fs::path* paths[] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        Handle file(::CreateFileW(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file || !::GetFileInformationByHandle(file.Get(), &info[i])) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

}  // namespace

bool MustDeferReplacement(const fs::path& path, const fs::path& runningWizard) {
    // A file in use cannot be replaced on Windows, whoever holds it; the
    // running wizard's own file holds itself.
    return (!runningWizard.empty() && SameFile(path, runningWizard)) || IsFileInUse(path);
}

std::optional<fs::path> CreatePrivateFolder(const fs::path& parent) {
    static std::mt19937_64 random{std::random_device{}()};
    // The folder shares nothing with the other users: only its owner and the
    // system get access, and nothing is inherited from the parent.
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                               &descriptor, nullptr))
        attributes.lpSecurityDescriptor = descriptor;
    std::optional<fs::path> made;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%06llx", static_cast<unsigned long long>(random() & 0xFFFFFF));
        const fs::path candidate = parent / (std::string(kPrivateFolderPrefix) + suffix);
        if (::CreateDirectoryW(candidate.c_str(), &attributes))
            made = candidate;
        else if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (descriptor) ::LocalFree(descriptor);
    return made;
}

// Windows has no files without a name; writers fall back to a hidden name.
namespace {

// The system's error as the C library's: its text is the same on every
// system, where Windows's own is in the code page of its language.
std::error_code LastError() {
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
        case ERROR_SHARING_VIOLATION: return std::make_error_code(std::errc::device_or_resource_busy);
        default: return std::make_error_code(std::errc::io_error);
    }
}

}  // namespace

std::FILE* OpenForAppending(const fs::path& path, AppendRefusal& why, std::error_code& ec) {
    why = AppendRefusal::Failed;
    // Opened as itself: a symbolic link or junction standing at path is
    // refused, not followed.
    Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        ec = LastError();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.Get(), &info)) {
        ec = LastError();
        return nullptr;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        why = AppendRefusal::Link;
        return nullptr;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = AppendRefusal::NotAFile;
        return nullptr;
    }
    if (info.nNumberOfLinks > 1) {
        why = AppendRefusal::Link;
        return nullptr;
    }
    // The C runtime takes the handle over; closing the stream closes it.
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file.Get()), _O_BINARY | _O_APPEND);
    std::FILE* stream = fd < 0 ? nullptr : ::_fdopen(fd, "ab");
    if (fd >= 0) file.Release();
    if (!stream) {
        if (fd >= 0) ::_close(fd);
        ec = std::make_error_code(std::errc::io_error);
        return nullptr;
    }
    why = AppendRefusal::None;
    return stream;
}

bool CreateFolder(const fs::path& path) {
    return ::CreateDirectoryW(path.c_str(), nullptr) != 0;
}

std::unique_ptr<UnnamedFile> UnnamedFile::Create(const fs::path&) {
    return nullptr;
}

UnnamedFile::~UnnamedFile() = default;

bool UnnamedFile::Write(const char*, std::size_t) {
    return false;
}

bool UnnamedFile::Seek(std::uint64_t) {
    return false;
}

bool UnnamedFile::Link(const fs::path&) {
    return false;
}

std::unique_ptr<HeldFolder> HeldFolder::OpenBelow(const fs::path& base, const fs::path& relative, Refusal& why,
                                                  fs::path& where) {
    why = Refusal::Other;
    where = base.empty() ? fs::path(".") : base;
    // Each part is opened as itself, a junction or symbolic link included,
    // and refused when it is one. The folder reached is held without
    // sharing the right to delete: neither it nor a folder above it can
    // then be renamed or removed while the files are written.
    const auto open = [](const fs::path& folder) {
        return Handle(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    Handle held = open(where);
    if (!held) return nullptr;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") continue;
        where /= part;
        Handle next = open(where);
        // Another process may make the folder between the two calls; then
        // it is entered as if it had been there.
        if (!next && (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND) &&
            (::CreateDirectoryW(where.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS))
            next = open(where);
        if (!next) return nullptr;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(next.Get(), &info)) return nullptr;
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            why = Refusal::Link;
            return nullptr;
        }
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
        held = std::move(next);
    }
    why = Refusal::None;
    return std::unique_ptr<HeldFolder>(new HeldFolder(win32::HandleToInt(held.Release()), where));
}

HeldFolder::~HeldFolder() {
    ::CloseHandle(win32::IntToHandle(fd_));
}

bool ProbeNewFile(const fs::path& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return static_cast<bool>(file);
}

std::FILE* CreateNewFile(const fs::path& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    // The C runtime takes the handle over; closing the stream closes it.
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file.Get()), _O_BINARY);
    if (fd < 0) return nullptr;
    file.Release();
    std::FILE* stream = ::_fdopen(fd, "wb");
    if (!stream) ::_close(fd);
    return stream;
}

bool SyncFile(const fs::path& path) {
    // Flushing needs a handle that may write.
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && ::FlushFileBuffers(file.Get());
}

bool SyncFolder(const fs::path& folder) {
    // A folder is opened as a folder only with backup semantics. NTFS keeps
    // its folders' entries in its own log, so a system that refuses to flush
    // a folder handle has nothing of it to lose.
    Handle dir(::CreateFileW(folder.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) return ::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
    ::FlushFileBuffers(dir.Get());
    return true;
}

bool SyncVolumes(const std::vector<fs::path>& places) {
    std::vector<std::wstring> flushed;
    for (const fs::path& place : places) {
        const auto existing = shared::NearestExisting(place);
        if (!existing) continue;
        wchar_t volume[MAX_PATH] = {};
        if (!::GetVolumePathNameW(existing->c_str(), volume, MAX_PATH)) continue;
        std::wstring name = volume;
        if (std::find(flushed.begin(), flushed.end(), name) != flushed.end()) continue;
        flushed.push_back(name);
        while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
        // Only an administrator may open a volume to flush it. For anyone
        // else the flush is left to the system's lazy writer, which writes
        // a file's data within seconds, while NTFS logs the names.
        Handle handle(::CreateFileW((L"\\\\.\\" + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
        if (handle) ::FlushFileBuffers(handle.Get());
    }
    return true;
}

GroupShare ShareWithGroup(const std::vector<fs::path>&, const std::string&) {
    return GroupShare::Done;
}

bool GroupExists(const std::string&) {
    // The folders' ACLs decide who writes them here, not a group named by
    // the installation.
    return true;
}

bool OwnedPrivately(const fs::path& path) {
    // Who may change a file is its ACL's business here, which the folders
    // of an installation inherit from a parent only administrators write.
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::unique_ptr<FileLock> FileLock::Acquire(const fs::path& path) {
    // The lock is a handle that shares nothing: it fails while anyone else
    // holds the file open, and while held, the file is in use.
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    return std::unique_ptr<FileLock>(new FileLock(win32::HandleToInt(file.Release())));
}

FileLock::~FileLock() {
    ::CloseHandle(win32::IntToHandle(fd_));
}

}  // namespace orv::platform
