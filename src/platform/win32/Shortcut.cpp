#include "platform/Shortcut.h"

#include "Internal.h"

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <system_error>

#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace orv::platform {

namespace {

// The shell's link object with its file interface, COM started for the
// calling thread as long as the object lives.
class ShellLinkObject {
public:
    ShellLinkObject() {
        const HRESULT started = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // A thread that runs COM in the other model already can use the
        // object all the same, but must not be uninitialised by us.
        uninitialize_ = SUCCEEDED(started);
        if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&link_))))
            return;
        if (FAILED(link_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file_)))) file_ = nullptr;
    }
    ~ShellLinkObject() {
        if (file_) file_->Release();
        if (link_) link_->Release();
        if (uninitialize_) ::CoUninitialize();
    }
    ShellLinkObject(const ShellLinkObject&) = delete;
    ShellLinkObject& operator=(const ShellLinkObject&) = delete;

    explicit operator bool() const { return link_ && file_; }
    IShellLinkW* Link() const { return link_; }
    IPersistFile* File() const { return file_; }

private:
    bool uninitialize_ = false;
    IShellLinkW* link_ = nullptr;
    IPersistFile* file_ = nullptr;
};

}  // namespace

std::string ShellLinkExtension() {
    return ".lnk";
}

bool CreateShellLink(const fs::path& path, const fs::path& given, const std::string& arguments,
                     const std::string& description, const ShellLinkLook& look) {
    // Windows takes ".." in a path by its text; Wine's shell builds a wrong
    // item list from a path that holds one, so that the link would start
    // another program than the one named.
    const fs::path target = given.lexically_normal();
    ShellLinkObject object;
    if (!object) return false;
    IShellLinkW* link = object.Link();
    const std::wstring title = path.stem().native();
    const std::wstring tooltip = win32::Wide(description);
    bool ok = SUCCEEDED(link->SetPath(target.c_str())) && SUCCEEDED(link->SetArguments(win32::Wide(arguments).c_str()));
    if (ok && target.has_parent_path()) ok = SUCCEEDED(link->SetWorkingDirectory(target.parent_path().c_str()));
    // The shell shows the description as a tooltip; one that repeats the
    // title says nothing.
    if (ok && !tooltip.empty() && tooltip != title) ok = SUCCEEDED(link->SetDescription(tooltip.c_str()));
    // Windows pictures a link with an icon file or the target's own icon;
    // the names of a desktop theme's icons mean nothing here.
    if (ok && !look.icon.empty()) {
        const fs::path icon = win32::Wide(look.icon);
        std::error_code ec;
        if (icon.is_absolute() && fs::is_regular_file(icon, ec)) ok = SUCCEEDED(link->SetIconLocation(icon.c_str(), 0));
    }
    if (!ok) return false;

    // Saved under the hidden name that writers use beside their target and
    // renamed over its place, so the shell never shows a half-written link
    // and a run killed meanwhile leaves no link behind.
    fs::path temporary = PartPathBeside(path);
    if (FAILED(object.File()->Save(temporary.c_str(), TRUE))) {
        std::error_code ec;
        fs::remove(temporary, ec);
        return false;
    }
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        std::error_code ec;
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

std::optional<fs::path> ShellLinkTarget(const fs::path& path) {
    if (path.extension() != ShellLinkExtension()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    ShellLinkObject object;
    if (!object || FAILED(object.File()->Load(path.c_str(), STGM_READ))) return std::nullopt;
    // The link's item list holds the target's names in UTF-16; the plain
    // path beside it may have been kept in the ANSI code page.
    wchar_t target[MAX_PATH] = {};
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(object.Link()->GetIDList(&items)) && items) {
        const BOOL found = ::SHGetPathFromIDListW(items, target);
        ::CoTaskMemFree(items);
        if (found && target[0] != L'\0') return fs::path(target);
    }
    if (object.Link()->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH) != S_OK || target[0] == L'\0')
        return std::nullopt;
    return fs::path(target);
}

// The start menu shows a folder's or link's file name, so the title is the
// name; the group is its folder and nothing else, and links take their
// pictures by path.
std::string MenuFileName(const std::string& title) {
    return title;
}

std::vector<fs::path> MenuGroupFiles(const std::string&, bool) {
    return {};
}

bool WriteMenuGroupFile(const fs::path&, const std::string&, const std::string&, const std::string&) {
    return false;
}

std::optional<fs::path> ThemeIconPath(const fs::path&, const std::string&, bool) {
    return std::nullopt;
}

std::vector<fs::path> MenuFilePlaces() {
    return {};
}

}  // namespace orv::platform
