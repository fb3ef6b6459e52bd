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

}  // namespace orv::platform
