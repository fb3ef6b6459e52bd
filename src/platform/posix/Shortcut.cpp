#include "platform/Shortcut.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace orv::platform {

namespace {

// A value of type string in a desktop entry: backslashes and line breaks
// escaped, a leading blank kept (readers drop blanks after the "=").
std::string EntryString(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (const char c = text[i]) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out += c;
        }
    }
    return out;
}

// One argument of the Exec key before the string escaping: quoted when it
// holds a reserved character, with the four characters that stay special
// inside quotes escaped, and "%" doubled so that no field code is read.
std::string ExecArgument(std::string_view arg) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    if (quote) out += '"';
    for (const char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

// A command-line text split at blanks; a double-quoted part, blanks
// included, belongs to one argument and loses its quotes.
std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false, started = false;
    for (const char c : text) {
        if (c == '"') {
            inQuotes = !inQuotes;
            started = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (started) args.push_back(current);
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
    }
    if (started) args.push_back(current);
    return args;
}

// Writes text as the file at path, with these permissions, replacing one
// that is there. The file is written without a name and renamed over its
// place, so a menu never shows a half-written entry and a run killed
// meanwhile leaves nothing behind. Where the file system cannot hold
// unnamed files, it is written under the hidden name that writers use
// beside their target.
bool WriteDesktopFile(const fs::path& path, const std::string& text, fs::perms permissions) {
    const auto unnamed = UnnamedFile::Create(path.parent_path());
    fs::path temporary = unnamed ? unnamed->Path() : PartPathBeside(path);
    std::error_code ec;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!(out << text) || !out.flush()) {
            out.close();
            if (!unnamed) fs::remove(temporary, ec);
            return false;
        }
    }
    fs::permissions(temporary, permissions, fs::perm_options::replace, ec);
    // An uninstall takes an entry for the installation's only by what it
    // says: one that a power failure left empty would stay for good. The
    // few files of an installation are synced before they get their name.
    if (!SyncFile(temporary)) {
        if (!unnamed) fs::remove(temporary, ec);
        return false;
    }
    if (unnamed) {
        temporary = PartPathBeside(path);
        if (!unnamed->Link(temporary)) return false;
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace

std::string ShellLinkExtension() {
    return ".desktop";
}

bool CreateShellLink(const fs::path& path, const fs::path& target, const std::string& arguments,
                     const std::string& description, const ShellLinkLook& look) {
    std::string exec = ExecArgument(target.string());
    for (const std::string& arg : SplitArguments(arguments)) exec += " " + ExecArgument(arg);

    std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    const std::string title = look.title.empty() ? path.stem().string() : look.title;
    entry += "Name=" + EntryString(title) + "\n";
    // Menus show the comment as a tooltip; one that repeats the title says
    // nothing, and the validators of desktop entries warn about it.
    if (!description.empty() && description != title) entry += "Comment=" + EntryString(description) + "\n";
    entry += "Exec=" + EntryString(exec) + "\n";
    if (!look.icon.empty()) entry += "Icon=" + EntryString(look.icon) + "\n";
    if (!look.categories.empty()) {
        // A list of the entry format ends with its separator.
        entry += "Categories=" + EntryString(look.categories) + (look.categories.back() == ';' ? "\n" : ";\n");
    }

    // Desktops start only the entries on the desktop that are executable.
    // Everyone may read and start an entry, and only its owner change it,
    // whatever the umask: an entry others could write would start their
    // command for whoever opens it.
    constexpr fs::perms kEntry = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
    if (!WriteDesktopFile(path, entry, kEntry)) return false;
    // GNOME's desktop also wants the entry marked trusted in GLib's file
    // metadata, which only its own tool can write. Without that tool, or
    // where it cannot keep the mark, the link is made all the same: its
    // complaints would mean nothing to the user.
    StartDetached("gio", {"set", path.string(), "metadata::trusted", "true"}, {}, DetachedOutput::Discarded);
    return true;
}

namespace {

// A string value of a desktop entry with its escapes undone.
std::string UnescapeEntryString(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (const char c = text[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += c;
        }
    }
    return out;
}

// The first argument of an Exec value, undoing ExecArgument.
std::string FirstExecArgument(std::string_view exec) {
    std::string out;
    std::size_t i = 0;
    const bool quoted = !exec.empty() && exec[0] == '"';
    if (quoted) ++i;
    for (; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted && c == '"') break;
        if (!quoted && (c == ' ' || c == '\t')) break;
        if (quoted && c == '\\' && i + 1 < exec.size()) {
            out += exec[++i];
            continue;
        }
        out += c;
        if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
    }
    return out;
}

}  // namespace

std::optional<fs::path> ShellLinkTarget(const fs::path& path) {
    if (path.extension() != ShellLinkExtension()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Entries are a few hundred bytes; a larger file is none of ours.
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    bool inEntry = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.starts_with("["))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.starts_with("Exec=")) {
            const std::string target = FirstExecArgument(UnescapeEntryString(line.substr(5)));
            if (target.empty()) return std::nullopt;
            return fs::path(target);
        }
    }
    return std::nullopt;
}

namespace {

// The Latin letters of a lower-case Ukrainian letter, as the national
// transliteration writes them inside a word and at its start; a few
// Russian letters are written as their Ukrainian look-alikes. Code points
// from U+0430 to U+0491; an empty entry is a letter that is not written
// (the soft sign), a null one no letter of the table.
struct Latin {
    const char* inside;
    const char* initial;
};
constexpr std::array<Latin, 0x62> kLatin = [] {
    std::array<Latin, 0x62> t{};
    const char* const plain[32] = {"a",  "b",  "v",  "h",    "d", "e", "zh", "z", "y",  "i", "k",
                                   "l",  "m",  "n",  "o",    "p", "r", "s",  "t", "u",  "f", "kh",
                                   "ts", "ch", "sh", "shch", "",  "y", "",   "e", "iu", "ia"};
    for (int i = 0; i < 32; ++i) t[i] = {plain[i], plain[i]};
    t[0x09] = {"i", "y"};    // й
    t[0x1E] = {"iu", "yu"};  // ю
    t[0x1F] = {"ia", "ya"};  // я
    t[0x21] = {"io", "yo"};  // ё
    t[0x24] = {"ie", "ye"};  // є
    t[0x26] = {"i", "i"};    // і
    t[0x27] = {"i", "yi"};   // ї
    t[0x61] = {"g", "g"};    // ґ
    return t;
}();

// The next code point of text from at, moving at past it; a byte that
// starts no well-formed sequence is taken alone as U+FFFD.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    at += length;
    return cp;
}

// The lower-case form of a Cyrillic capital, other code points as they are.
char32_t LowerCyrillic(char32_t cp) {
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    if (cp == 0x490) return 0x491;
    return cp;
}

// A path below the system root.
fs::path System(std::initializer_list<const char*> parts) {
    fs::path path = SystemRoot();
    for (const char* part : parts) path /= part;
    return path;
}

fs::path MenusFolder(bool allUsers) {
    return (allUsers ? System({"etc", "xdg"}) : ConfigHome()) / "menus" / "applications-merged";
}

fs::path DirectoryEntriesFolder(bool allUsers) {
    return (allUsers ? System({"usr", "local", "share"}) : DataHome()) / "desktop-directories";
}

fs::path IconThemeFolder(bool allUsers) {
    return (allUsers ? System({"usr", "local", "share"}) : DataHome()) / "icons" / "hicolor";
}

// Text for the menu file's XML: the five characters of markup escaped.
std::string XmlText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string MenuFileName(const std::string& title) {
    std::string name;
    bool wordStart = true;
    // A run of characters that are neither ASCII letters and digits nor
    // Cyrillic letters becomes one "-", and none leads or ends the name.
    bool gap = false;
    const auto put = [&](std::string_view latin) {
        if (latin.empty()) return;
        if (gap && !name.empty()) name += '-';
        gap = false;
        name += latin;
    };
    for (std::size_t at = 0; at < title.size();) {
        const char32_t cp = LowerCyrillic(NextCodePoint(title, at));
        if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
            put(std::string(1, static_cast<char>(cp)));
        } else if (cp >= 'A' && cp <= 'Z') {
            put(std::string(1, static_cast<char>(cp - 'A' + 'a')));
        } else if (cp >= 0x430 && cp < 0x430 + kLatin.size() && kLatin[cp - 0x430].inside) {
            const Latin& latin = kLatin[cp - 0x430];
            put(wordStart ? latin.initial : latin.inside);
        } else if (cp == '\'' || cp == 0x2019 || cp == 0x2BC) {
            // The apostrophe inside a word is not written.
            continue;
        } else {
            gap = true;
            wordStart = true;
            continue;
        }
        wordStart = false;
    }
    return name.empty() ? "entry" : name;
}

std::vector<fs::path> MenuGroupFiles(const std::string& id, bool allUsers) {
    return {MenusFolder(allUsers) / (id + ".menu"), DirectoryEntriesFolder(allUsers) / (id + ".directory")};
}

bool WriteMenuGroupFile(const fs::path& path, const std::string& id, const std::string& title,
                        const std::string& icon) {
    std::string text;
    if (path.extension() == ".menu") {
        // Merged into the applications menu: a submenu named by the
        // directory entry, holding the links of the group's section. The
        // desktops read merged menus without a document type; none is
        // named, so nothing points a reader at a document elsewhere.
        text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE Menu>\n"
            "<Menu>\n"
            "  <Name>Applications</Name>\n"
            "  <Menu>\n"
            "    <Name>" +
            XmlText(id) +
            "</Name>\n"
            "    <Directory>" +
            XmlText(id) +
            ".directory</Directory>\n"
            "    <Include>\n"
            "      <Category>" +
            XmlText(MenuGroupCategory(id)) +
            "</Category>\n"
            "    </Include>\n"
            "  </Menu>\n"
            "</Menu>\n";
    } else {
        text = "[Desktop Entry]\nType=Directory\nVersion=1.0\nName=" + EntryString(title) + "\n";
        if (!icon.empty()) text += "Icon=" + EntryString(icon) + "\n";
    }
    constexpr fs::perms kReadable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    return WriteDesktopFile(path, text, kReadable);
}

std::optional<fs::path> ThemeIconPath(const fs::path& picture, const std::string& name, bool allUsers) {
    // A PNG file starts with its signature and the header chunk, whose
    // first two fields are the width and the height, big-endian.
    std::ifstream in(picture, std::ios::binary);
    unsigned char head[24] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
    constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                            0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (!std::equal(std::begin(kSignature), std::end(kSignature), head)) return std::nullopt;
    const auto field = [&](int at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 |
               std::uint32_t{head[at + 3]};
    };
    const std::uint32_t width = field(16), height = field(20);
    if (width == 0 || height == 0 || width > 4096 || height > 4096) return std::nullopt;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    return IconThemeFolder(allUsers) / size / "apps" / (name + ".png");
}

std::vector<fs::path> MenuFilePlaces() {
    std::vector<fs::path> places;
    for (const bool allUsers : {false, true})
        for (const fs::path& place : {MenusFolder(allUsers).parent_path(), DirectoryEntriesFolder(allUsers),
                                      IconThemeFolder(allUsers).parent_path()})
            places.push_back(place);
    return places;
}

}  // namespace orv::platform
