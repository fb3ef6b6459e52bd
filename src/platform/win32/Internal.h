#pragma once
// Helpers shared by the Windows implementation files; not part of the
// layer's interface.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "Text.h"

namespace orv::platform::win32 {

// Kernel handles carry only 32 significant bits, also in 64-bit programs,
// so that 32- and 64-bit processes can pass them to each other; the
// headers of this layer keep them in an int.
inline int HandleToInt(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}
inline HANDLE IntToHandle(int value) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

// A handle closed when the object goes; empty for INVALID_HANDLE_VALUE.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE)
        : handle_(handle == nullptr ? INVALID_HANDLE_VALUE : handle) {}
    ~Handle() {
        if (*this) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            if (*this) ::CloseHandle(handle_);
            handle_ = other.Release();
        }
        return *this;
    }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    // Hands the handle over to the caller, who closes it.
    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE handle_;
};

// One argument for a command line as the C runtime of the started program
// splits it again: quoted when it holds a blank or is empty, with the
// backslashes before a quote doubled.
std::wstring QuoteArgument(const std::wstring& arg);

}  // namespace orv::platform::win32
