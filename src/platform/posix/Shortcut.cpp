#include "platform/Shortcut.h"

#include <unistd.h>

#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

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
                     const std::string& description) {
    std::string exec = ExecArgument(target.string());
    for (const std::string& arg : SplitArguments(arguments)) exec += " " + ExecArgument(arg);

    std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    const std::string title = path.stem().string();
    entry += "Name=" + EntryString(title) + "\n";
    // Menus show the comment as a tooltip; one that repeats the title says
    // nothing, and the validators of desktop entries warn about it.
    if (!description.empty() && description != title) entry += "Comment=" + EntryString(description) + "\n";
    entry += "Exec=" + EntryString(exec) + "\n";

    // Written beside its place and renamed over it, so a menu never shows a
    // half-written entry.
    const fs::path temporary = path.string() + ".new" + std::to_string(::getpid());
    std::error_code ec;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!(out << entry) || !out.flush()) {
            out.close();
            fs::remove(temporary, ec);
            return false;
        }
    }
    fs::rename(temporary, path, ec);
    if (!ec) return true;
    fs::remove(temporary, ec);
    return false;
}

}  // namespace orv::platform
