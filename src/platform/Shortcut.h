#pragma once
// Shell links: a file in a menu or desktop folder that starts a program
// with its arguments when the user opens it.
#include <filesystem>
#include <optional>
#include <string>

namespace orv::platform {

// How the file name of a shell link ends on this platform.
std::string ShellLinkExtension();

// How menus and desktops present a link besides its title and tooltip.
struct ShellLinkLook {
    // The picture: an image file, or the name of an icon of the desktop's
    // theme; the desktop's own when empty.
    std::string icon;
    // The menu sections the link belongs in, each followed by ";"
    // ("Office;Finance;"); none when empty. Platforms whose menus have no
    // sections ignore them.
    std::string categories;
};

// Creates the link file at path, replacing one that is there, to start
// target with the arguments (a command-line text: split at blanks, a
// double-quoted part is one argument). The file's name without its
// extension is the link's title, description its tooltip (left out when it
// only repeats the title). The link is one the user's desktop may start
// without asking: it is executable and, where the desktop keeps such a
// mark, marked trusted (a desktop that cannot be told changes nothing).
// False when the file cannot be written; a half-written file never stays
// behind.
bool CreateShellLink(const std::filesystem::path& path, const std::filesystem::path& target,
                     const std::string& arguments, const std::string& description, const ShellLinkLook& look = {});

// The program a link file starts, as CreateShellLink wrote it; none when
// the file is no link of this platform's form (or cannot be read).
std::optional<std::filesystem::path> ShellLinkTarget(const std::filesystem::path& path);

}  // namespace orv::platform
