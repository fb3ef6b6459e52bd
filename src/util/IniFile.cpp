#include "util/IniFile.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/FileSystem.h"
#include "util/AtomicFile.h"
#include "util/Cp1251.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace orv {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kLargestFile = 1024 * 1024;

bool IsBlank(std::string_view line) {
    return Trim(line).empty();
}

std::string OneLine(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

std::optional<int> ParseInteger(std::string_view text) {
    std::string t = Trim(text);
    std::string_view digits = t;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

// The file's name may be a link; the new contents replace the file it
// points to, not the link.
fs::path ResolveTarget(const fs::path& path) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path target = fs::canonical(path, ec);
        if (!ec) return target;
    }
    return path;
}

}  // namespace

Result<void> IniFile::Load(const fs::path& path) {
    sections_.clear();
    utf8_ = false;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        if (ec) return Fail("cannot look at the file: " + ec.message());
        return {};
    }
    // Only a plain file is opened: a named pipe would hold the open, and so
    // the start of the wizard, for as long as nobody writes to it.
    if (!fs::is_regular_file(path, ec)) return Fail("not a plain file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("cannot open the file");
    // Settings take a few lines; a file far beyond that is no settings file,
    // and reading it whole would cost its size several times in memory.
    std::string bytes(kLargestFile + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return Fail("cannot read the file");
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kLargestFile) return Fail("the file is too large");
    // A file saved as UTF-16 is no text of this format; read as single
    // bytes and written back it would be destroyed.
    if (bytes.starts_with(kUtf16LeMark) || bytes.starts_with(kUtf16BeMark)) return Fail("the file holds UTF-16 text");
    if (bytes.starts_with(kBom)) {
        utf8_ = true;
        Parse(std::string_view(bytes).substr(kBom.size()));
    } else {
        Parse(Cp1251ToUtf8(bytes));
    }
    return {};
}

void IniFile::Parse(std::string_view text) {
    sections_.push_back(Section{});  // lines before the first header
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view raw = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (raw.ends_with('\r')) raw.remove_suffix(1);

        std::string trimmed = Trim(raw);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            sections_.push_back(Section{Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2)), true, {}});
            continue;
        }
        Line line{std::string(raw), {}, {}, false};
        size_t eq = trimmed.find('=');
        if (!trimmed.empty() && trimmed.front() != ';' && eq != std::string::npos) {
            line.key = Trim(std::string_view(trimmed).substr(0, eq));
            line.value = Trim(std::string_view(trimmed).substr(eq + 1));
            line.isEntry = true;
        }
        sections_.back().lines.push_back(std::move(line));
    }
    if (sections_.front().lines.empty()) sections_.erase(sections_.begin());
}

std::string IniFile::Text() const {
    std::string out;
    for (const Section& s : sections_) {
        if (s.hasHeader) {
            out += '[';
            out += s.name;
            out += ']';
            out += kLineEnd;
        }
        for (const Line& l : s.lines) {
            out += l.raw;
            out += kLineEnd;
        }
    }
    return out;
}

Result<void> IniFile::Save(const fs::path& name) const {
    const fs::path path = ResolveTarget(name);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    const bool exists = fs::exists(st);
    if (exists) {
        if (!fs::is_regular_file(st)) return Fail("something other than a file is in its place");
        constexpr auto anyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        if ((st.permissions() & anyWrite) == fs::perms::none) return Fail("the file is read-only");
        // Opening for appending writes nothing; it only asks whether this
        // user may change the file.
        std::ofstream probe(path, std::ios::binary | std::ios::app);
        if (!probe) return Fail("the file may not be changed");
    }

    const std::string text = Text();
    std::string bytes = utf8_ ? std::string() : Utf8ToCp1251(text);
    // Text that code page 1251 cannot hold (a file name in another script)
    // would come back as question marks; such a file is written as UTF-8.
    if (utf8_ || Cp1251ToUtf8(bytes) != text) bytes = std::string(kBom) + text;
    try {
        const bool written = WriteFileReplacing(platform::PathText(path), [&](std::ostream& out) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return true;
        });
        if (!written) return Fail("the file cannot be written");
        return {};
    } catch (const std::exception& e) {
        return Fail(std::string("the file cannot be written: ") + e.what());
    }
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
    for (const Section& s : sections_) {
        if (s.hasHeader && SameText(s.name, name)) return &s;
    }
    return nullptr;
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

bool IniFile::HasSection(std::string_view section) const {
    return FindSection(section) != nullptr;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSection(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (const Section* s = FindSection(section)) {
        for (const Line& l : s->lines) {
            if (l.isEntry) out.emplace_back(l.key, l.value);
        }
    }
    return out;
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
    if (const Section* s = FindSection(section)) {
        for (const Line& l : s->lines) {
            if (l.isEntry && SameText(l.key, key)) return l.value;
        }
    }
    return std::nullopt;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    return Read(section, key).value_or(std::string(def));
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    std::optional<std::string> v = Read(section, key);
    if (!v) return def;
    return ParseInteger(*v).value_or(def);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    Section* s = FindSection(section);
    if (!s) {
        // A blank line between the sections, as the platform writes them.
        if (!sections_.empty()) {
            std::vector<Line>& last = sections_.back().lines;
            if (last.empty() || !IsBlank(last.back().raw)) last.push_back(Line{});
        }
        sections_.push_back(Section{std::string(section), true, {}});
        s = &sections_.back();
    }
    Line line;
    line.key = Trim(key);
    line.value = Trim(OneLine(value));
    line.raw = line.key + "=" + line.value;
    line.isEntry = true;
    for (Line& l : s->lines) {
        if (l.isEntry && SameText(l.key, line.key)) {
            // The key keeps its place and its spelling in the file.
            line.key = l.key;
            line.raw = l.key + "=" + line.value;
            l = std::move(line);
            return;
        }
    }
    // After the last line that is not blank, so that the blank line that
    // separates this section from the next stays at its end.
    auto pos = s->lines.end();
    while (pos != s->lines.begin() && IsBlank(std::prev(pos)->raw)) --pos;
    s->lines.insert(pos, std::move(line));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    Section* s = FindSection(section);
    if (!s) return false;
    return std::erase_if(s->lines, [&](const Line& l) { return l.isEntry && SameText(l.key, key); }) > 0;
}

}  // namespace orv
