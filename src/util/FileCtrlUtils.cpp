#include "util/FileCtrlUtils.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "util/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace orv {

namespace {

// An empty folder name is the current folder. Where folders are separated
// by "\", volumes are drive letters: a single letter names a drive, whose
// root it means. POSIX has no drive letters, and there a one-letter name is
// an ordinary folder.
fs::path FolderOrCurrent(const std::string& folder) {
    std::error_code ec;
    if (folder.empty()) return fs::current_path(ec);
    const bool driveLetters = fs::path::preferred_separator == '\\';
    if (driveLetters && folder.size() == 1 && std::isalpha(static_cast<unsigned char>(folder[0])))
        return platform::Utf8Path(folder + ":\\");
    return platform::Utf8Path(folder);
}

// Entries of the folder base whose names match mask and that are not
// folders, in the order the system lists them.
template <typename Visit>
void ForEachMatch(const fs::path& base, const std::string& mask, Visit visit) {
    std::error_code ec;
    fs::directory_iterator it(base, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::PathText(it->path().filename());
        std::error_code typeEc;
        if (it->is_directory(typeEc) || !MatchesMask(name, mask)) continue;
        visit(name);
    }
}

// "/" separates folders everywhere; Windows takes its own "\" as well.
bool IsSeparator(char c) {
    return c == '/' || c == fs::path::preferred_separator;
}

bool HasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

// Characters of a mask or name after case folding, so that "?" stands for
// one character, not one byte.
std::u32string FoldedChars(std::string_view text) {
    const std::string folded = LowerCase(text);
    std::u32string out;
    for (std::size_t i = 0; i < folded.size();) {
        const std::size_t start = i;
        const auto cp = NextUtf8(folded, i);
        out += cp ? *cp : static_cast<char32_t>(static_cast<unsigned char>(folded[start]));
    }
    return out;
}

}  // namespace

bool CanWriteFolder(const std::string& folder) {
    return platform::ProbeNewFile(FolderOrCurrent(folder) / "chk.tmp");
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& mask, WithFolder withFolder) {
    const fs::path base = FolderOrCurrent(folder);
    std::vector<std::string> names;
    ForEachMatch(base, mask, [&](const std::string& name) {
        names.push_back(withFolder == WithFolder::Yes ? platform::PathText(base / platform::Utf8Path(name)) : name);
    });
    return names;
}

void DeleteFiles(const std::string& folder, const std::string& mask) {
    const fs::path base = FolderOrCurrent(folder);
    ForEachMatch(base, mask, [&](const std::string& name) {
        std::error_code ec;
        fs::remove(base / platform::Utf8Path(name), ec);
    });
}

std::int32_t FileSizeOf(const std::string& path) {
    const fs::path p = platform::Utf8Path(path);
    std::string file = path;
    if (HasWildcard(platform::PathText(p.filename()))) {
        const std::string parent = platform::PathText(p.parent_path());
        const auto matches =
            ListFiles(parent.empty() ? std::string(".") : parent, platform::PathText(p.filename()), WithFolder::Yes);
        if (matches.empty()) return 0;
        file = matches.front();
    }
    std::error_code ec;
    if (!fs::is_regular_file(platform::Utf8Path(file), ec)) return 0;
    const std::uintmax_t size = fs::file_size(platform::Utf8Path(file), ec);
    if (ec) return 0;
    // A size beyond the 32-bit range is reported as the largest value rather
    // than wrapping into a negative or small number.
    constexpr auto kMax = static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(size > kMax ? kMax : size);
}

std::string TempFolder() {
    return platform::TempFolder();
}

std::string NewPrivateTempFolder() {
    const auto folder = platform::CreatePrivateFolder(platform::Utf8Path(TempFolder()));
    if (!folder) throw std::runtime_error(Format("Неможливо створити тимчасову теку в '%s'", {TempFolder()}));
    return platform::PathText(*folder);
}

std::optional<std::string> ReadFileBytes(const std::string& path, std::uintmax_t limit) {
    // Only a regular file: reading a folder fails inside the stream with an
    // exception instead of an error state. The size is checked before
    // anything is allocated.
    std::error_code ec;
    if (!fs::is_regular_file(platform::Utf8Path(path), ec)) return std::nullopt;
    const std::uintmax_t size = fs::file_size(platform::Utf8Path(path), ec);
    if (ec || size > limit) return std::nullopt;
    std::ifstream file(platform::Utf8Path(path), std::ios::binary);
    if (!file.is_open()) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || bytes.size() > limit) return std::nullopt;
    return bytes;
}

bool DirectoryExists(const std::string& folder) {
    std::error_code ec;
    return !folder.empty() && fs::is_directory(platform::Utf8Path(folder), ec);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(platform::Utf8Path(path), ec) && !fs::is_directory(platform::Utf8Path(path), ec);
}

fs::path FolderPath(const std::string& folder) {
    std::string_view text = folder;
    while (text.size() > 1 && IsSeparator(text.back())) text.remove_suffix(1);
    return platform::Utf8Path(text);
}

std::string FolderTextWithSeparator(const std::string& folder) {
    if (!folder.empty() && IsSeparator(folder.back())) return folder;
    return folder + static_cast<char>(fs::path::preferred_separator);
}

bool SamePathText(const fs::path& a, const fs::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), platform::SamePathPart);
}

bool SameFolder(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    // Two names of one existing folder (a link, a bind mount) are caught
    // by the file system itself; without a separator at the end, which
    // Windows' library would take for another folder.
    if (fs::equivalent(FolderPath(a), FolderPath(b), ec)) return true;
    const auto resolved = [](const std::string& folder) {
        std::error_code error;
        fs::path path = fs::weakly_canonical(fs::absolute(platform::Utf8Path(folder), error), error);
        if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
        return error ? fs::path() : path;
    };
    const fs::path ra = resolved(a);
    return !ra.empty() && ra == resolved(b);
}

bool ForceDirectories(const std::string& folder) {
    if (folder.empty()) return false;
    // The missing folders are made one by one from the outermost, each with
    // the mode of a folder of an installation, whatever the umask.
    const fs::path path = fs::absolute(platform::Utf8Path(folder)).lexically_normal();
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = path.has_filename() ? path : path.parent_path(); !fs::exists(fs::symlink_status(p, ec));
         p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) platform::CreateFolder(*it);
    return fs::is_directory(path, ec);
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    // "*.*" is the mask for every file, with or without an extension.
    if (mask == "*.*" || mask == "*") return true;
    const std::u32string n = FoldedChars(name);
    const std::u32string m = FoldedChars(mask);
    // Iterative wildcard match with one backtrack point for the last "*".
    std::size_t ni = 0, mi = 0, starM = std::u32string::npos, starN = 0;
    while (ni < n.size()) {
        if (mi < m.size() && (m[mi] == U'?' || m[mi] == n[ni])) {
            ++ni;
            ++mi;
        } else if (mi < m.size() && m[mi] == U'*') {
            starM = mi++;
            starN = ni;
        } else if (starM != std::u32string::npos) {
            mi = starM + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (mi < m.size() && m[mi] == U'*') ++mi;
    return mi == m.size();
}

std::string FileInFolderIgnoringCase(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    fs::path found = platform::Utf8Path(folder);
    for (const fs::path& part : platform::Utf8Path(name).relative_path()) {
        fs::path next = found / part;
        std::error_code ec;
        // Only a part that is not there as written is looked for, so that
        // the common case costs no listing of the folder.
        if (!fs::exists(next, ec))
            for (fs::directory_iterator it(found, ec), end; !ec && it != end; it.increment(ec))
                if (SameText(platform::PathText(it->path().filename()), platform::PathText(part))) {
                    next = it->path();
                    break;
                }
        found = next;
    }
    return platform::PathText(found);
}

std::string SystemErrorText(const std::error_code& ec) {
    const struct {
        std::errc code;
        const char* text;
    } known[] = {
        {std::errc::no_space_on_device, "на диску недостатньо місця"},
        {std::errc::permission_denied, "доступ заборонено"},
        {std::errc::operation_not_permitted, "дію заборонено"},
        {std::errc::read_only_file_system, "диск доступний лише для читання"},
        {std::errc::io_error, "помилка читання або запису на диску"},
        {std::errc::no_such_file_or_directory, "файл або теку не знайдено"},
        {std::errc::file_exists, "файл уже існує"},
        {std::errc::is_a_directory, "це тека, а не файл"},
        {std::errc::not_a_directory, "частина шляху є файлом, а не текою"},
        {std::errc::device_or_resource_busy, "файл зайнятий іншою програмою"},
        {std::errc::text_file_busy, "файл зайнятий іншою програмою"},
        {std::errc::filename_too_long, "задовге ім'я файлу"},
        {std::errc::invalid_argument, "недопустиме ім'я файлу"},
        {std::errc::too_many_files_open, "відкрито забагато файлів"},
        {std::errc::directory_not_empty, "тека не порожня"},
        {std::errc::cross_device_link, "файл лежить на іншому диску"},
    };
    for (const auto& k : known)
        if (ec == k.code) return k.text;
    return Format("системна помилка %d", {static_cast<std::int64_t>(ec.value())});
}

}  // namespace orv
