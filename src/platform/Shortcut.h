#pragma once
// Shell links: a file in a menu or desktop folder that starts a program
// with its arguments when the user opens it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
    // The name menus and desktops show; the file's name without its
    // extension when empty. Where the file's name is what they show
    // (Windows), it is not used.
    std::string title;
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

// The name without extension that a menu folder or link file for this
// title takes. Where menus show the names of their files (Windows) it is the
// title itself. Here desktops find an entry by its file name and show the
// name written inside it, so the file gets a plain ASCII name: the title
// in lower case, Ukrainian letters written in Latin ones as the national
// transliteration does, each run of other characters one "-".
std::string MenuFileName(const std::string& title);

// The files besides the group's folder that make a program group a group of
// the desktop's menus, for the group of this id (the MenuFileName of the
// maker and of the group joined by "-"): here a menu file that puts the
// group into the applications menu and a directory entry that gives it its
// title and picture, in the system's places for all users and otherwise in
// the user's. None on Windows, where the group's folder is the group.
std::vector<std::filesystem::path> MenuGroupFiles(const std::string& id, bool allUsers);

// Writes the file at path, one that MenuGroupFiles named, for the group of
// this id, replacing one that is there: the menu file lists the links whose
// categories include MenuGroupCategory(id), and the directory entry says
// title and icon (a name of the icon theme, or none when empty). Its
// folder must exist. False when it cannot be written; a half-written file
// never stays behind.
bool WriteMenuGroupFile(const std::filesystem::path& path, const std::string& id, const std::string& title,
                        const std::string& icon);

// The menu section that puts a link into the group of this id: one of the
// entry format's own sections, which start with "X-".
inline std::string MenuGroupCategory(const std::string& id) {
    return "X-" + id;
}

// Where the picture at path goes in the desktop's icon theme so that links
// can name it by name, "name": here the theme's folder for pictures of
// its size, for all users or for this user. None where links take a
// picture by its path (Windows), and for a file that is no PNG picture
// whose size can be read.
std::optional<std::filesystem::path> ThemeIconPath(const std::filesystem::path& picture, const std::string& name,
                                                   bool allUsers);

// The folders, for this user and for all users, below which the files of
// MenuGroupFiles and ThemeIconPath lie, the menus' own folders ("menus",
// "icons") and not those that hold them; none on Windows. The folders
// between a place and such a file are the installation's when it made
// them.
std::vector<std::filesystem::path> MenuFilePlaces();

// The program a link file starts, as CreateShellLink wrote it; none when
// the file is no link of this platform's form (or cannot be read).
std::optional<std::filesystem::path> ShellLinkTarget(const std::filesystem::path& path);

}  // namespace orv::platform
