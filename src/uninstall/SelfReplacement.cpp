#include "uninstall/SelfReplacement.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Creates the program file as a new file of this user, readable and
// runnable by the user alone, and writes the bytes into it. The temporary
// folder is usually shared with other users, so the file is never opened
// when it already exists: a file or link planted under that name could
// otherwise be written through or run in place of scopy.
bool WriteNewProgram(const fs::path& path, const std::string& bytes) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::CreateNewFile(path), &std::fclose);
    if (!file) return false;
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
    const bool written = !ec && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (std::fclose(file.release()) != 0 || !written) {
        fs::remove(path, ec);
        return false;
    }
    return true;
}

// The program file for this start: scopy.exe, or the first of scopy1.exe,
// scopy2.exe… that is free or whose earlier copy could be deleted (one
// that still runs, waiting for its own target, cannot).
std::optional<fs::path> WriteProgramFile(const std::string& folder, const std::string& bytes) {
    for (int i = 0;; ++i) {
        const fs::path path =
            platform::Utf8Path(folder + (i == 0 ? std::string("scopy.exe") : Format("scopy%d.exe", {i})));
        std::error_code ec;
        const bool exists = fs::exists(fs::symlink_status(path, ec));
        if (exists && (platform::IsFileInUse(path) || !fs::remove(path, ec))) continue;
        if (WriteNewProgram(path, bytes)) return path;
        // A name that could not be created although it was free means the
        // folder cannot be written; any further name would fail alike.
        if (!exists) return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    int symbols = 0;
    int padding = 0;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        ++symbols;
        if (c == '=') {
            if (++padding > 2) return std::nullopt;
            continue;
        }
        const int value = Base64Value(c);
        if (value < 0 || padding > 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (symbols % 4 != 0) return std::nullopt;
    return out;
}

bool StartSelfReplacement(const std::vector<std::string>& paths) {
    if (paths.empty()) return false;
    const std::string folder = TempFolder();
    if (folder.empty()) return false;
    const auto resource = platform::FindResource("SCOPY", "HEXFILE");
    if (!resource) return false;
    const auto program = DecodeBase64(*resource);
    if (!program || program->empty()) return false;
    const auto file = WriteProgramFile(folder, *program);
    if (!file) return false;
    // The paths travel as separate arguments, not through a command line,
    // so folders with blanks in their names reach scopy whole.
    return platform::StartDetached(*file, paths);
}

}  // namespace orv
