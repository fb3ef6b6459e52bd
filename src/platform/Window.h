#pragma once
// Top-level windows of a class, as other processes see them: a window can be
// found, asked to close and asked to come to the foreground. The owner of a
// window opens a WindowEndpoint under its class name and polls it.
#include <memory>
#include <string>
#include <vector>

namespace orv::platform {

inline constexpr const char* kMsgClose = "close";
inline constexpr const char* kMsgForeground = "foreground";

// The session has a screen that windows can be shown on: on X11 and
// Wayland, the session names its display.
bool HasDisplay();

bool WindowExists(const std::string& windowClass);

// Sends one message to the window of that class; false when there is none.
bool PostWindowMessage(const std::string& windowClass, const std::string& message);

class WindowEndpoint {
public:
    // Opens the endpoint; nullptr when it cannot be opened.
    static std::unique_ptr<WindowEndpoint> Open(const std::string& windowClass);
    ~WindowEndpoint();
    WindowEndpoint(const WindowEndpoint&) = delete;
    WindowEndpoint& operator=(const WindowEndpoint&) = delete;

    // The messages that arrived since the last call. It does not wait for new
    // senders; a sender that has already connected gets a moment to finish
    // its line.
    std::vector<std::string> Poll();
    // How many connections, up to the last Poll, came and went without a
    // message: other processes looking whether the window is there.
    int Lookups() const { return lookups_; }
    // A descriptor that becomes readable when a message may be waiting
    // (for event loops that watch descriptors).
    int Descriptor() const;

private:
    WindowEndpoint(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
    int lookups_ = 0;
};

}  // namespace orv::platform
