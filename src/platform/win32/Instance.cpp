#include "platform/Instance.h"

#include "Internal.h"

namespace orv::platform {

// A flag is a named file mapping of one byte: it exists while a process
// holds a handle to it, and the system drops it with the last holder, also
// after a crash.

std::unique_ptr<NamedFlag> NamedFlag::Create(const std::string& name, bool& alreadyExists) {
    alreadyExists = false;
    if (name.empty() || name.find('\\') != std::string::npos) return nullptr;
    const std::wstring wide = win32::Wide(name);
    HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1, wide.c_str());
    if (!mapping) return nullptr;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        alreadyExists = true;
        ::CloseHandle(mapping);
        return nullptr;
    }
    return std::unique_ptr<NamedFlag>(new NamedFlag(win32::HandleToInt(mapping)));
}

bool NamedFlag::IsHeld(const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos) return false;
    // Opening an existing mapping creates nothing, so a look never takes
    // the flag, nor keeps another look from seeing the holder.
    HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, win32::Wide(name).c_str());
    if (!mapping) return ::GetLastError() == ERROR_ACCESS_DENIED;
    ::CloseHandle(mapping);
    return true;
}

NamedFlag::~NamedFlag() {
    ::CloseHandle(win32::IntToHandle(handle_));
}

// The lock is the file opened without sharing: no other process can open
// it while this one has it, and the system closes it with the process.

std::unique_ptr<LockedFile> LockedFile::Take(const std::filesystem::path& path, Outcome& outcome) {
    outcome = Outcome::Failed;
    for (int round = 0; round < 2; ++round) {
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) outcome = Outcome::HeldElsewhere;
            return nullptr;
        }
        // A link in the file's place is removed, never followed.
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
            ::CloseHandle(file);
            if (!::DeleteFileW(path.c_str())) return nullptr;
            continue;
        }
        std::string note;
        char buffer[512];
        DWORD got = 0;
        while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) note.append(buffer, got);
        outcome = Outcome::Taken;
        return std::unique_ptr<LockedFile>(new LockedFile(win32::HandleToInt(file), path, std::move(note)));
    }
    return nullptr;
}

bool LockedFile::WriteNote(const std::string& note) {
    HANDLE file = win32::IntToHandle(handle_);
    DWORD written = 0;
    return ::SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && ::SetEndOfFile(file) &&
           ::WriteFile(file, note.data(), static_cast<DWORD>(note.size()), &written, nullptr) &&
           written == note.size();
}

LockedFile::~LockedFile() {
    ::CloseHandle(win32::IntToHandle(handle_));
    // Another process that opened the file in between holds it now; it is
    // then not removed, which the removal's failure says.
    ::DeleteFileW(path_.c_str());
}

}  // namespace orv::platform
