#include "platform/Shortcut.h"

#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/FileSystem.h"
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

}  // namespace

std::string ShellLinkExtension() {
    return ".desktop";
}

bool CreateShellLink(const fs::path& path, const fs::path& target, const std::string& arguments,
                     const std::string& description, const ShellLinkLook& look) {
    std::string exec = ExecArgument(target.string());
    for (const std::string& arg : SplitArguments(arguments)) exec += " " + ExecArgument(arg);

    std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    const std::string title = path.stem().string();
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

    // Written without a name and renamed over its place, so a menu never
    // shows a half-written entry and a run killed meanwhile leaves nothing
    // behind. Where the file system cannot hold unnamed files, the entry is
    // written under the hidden name that writers use beside their target.
    const auto unnamed = UnnamedFile::Create(path.parent_path());
    fs::path temporary = unnamed ? unnamed->Path() : PartPathBeside(path);
    std::error_code ec;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!(out << entry) || !out.flush()) {
            out.close();
            if (!unnamed) fs::remove(temporary, ec);
            return false;
        }
    }
    // Desktops start only the entries on the desktop that are executable.
    // Everyone may read and start an entry, and only its owner change it,
    // whatever the umask: an entry others could write would start their
    // command for whoever opens it.
    constexpr fs::perms kEntry = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(temporary, kEntry, fs::perm_options::replace, ec);
    // An uninstall takes an entry for the installation's only by what it
    // says: one that a power failure left empty would stay for good. The
    // few entries of an installation are synced before they get their name.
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

}  // namespace orv::platform
