#include "util/VersionInfo.h"

#include "platform/Paths.h"
#include "util/StringUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>
#include "platform/FileSystem.h"

namespace orv {

namespace {

// Every read of the file goes through this: a range outside the file gives
// nothing, so a truncated or damaged file can never make us read past it.
class FileBytes {
public:
    explicit FileBytes(const std::string& path) : in_(platform::Utf8Path(path), std::ios::binary) {
        if (in_) {
            in_.seekg(0, std::ios::end);
            const auto end = in_.tellg();
            size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        }
    }
    std::uint64_t Size() const { return size_; }

    std::optional<std::vector<unsigned char>> Read(std::uint64_t offset, std::uint64_t count) {
        // Version data is small; anything claiming more than this is damaged.
        constexpr std::uint64_t kLimit = 64u << 20;
        if (count > kLimit || offset > size_ || count > size_ - offset) return std::nullopt;
        std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        if (count > 0 && !in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count)))
            return std::nullopt;
        return bytes;
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// Little-endian fields of a byte block, with every access bounds-checked.
class Bytes {
public:
    Bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    explicit Bytes(const std::vector<unsigned char>& v) : Bytes(v.data(), v.size()) {}
    std::size_t Size() const { return size_; }
    bool Has(std::uint64_t offset, std::uint64_t count) const { return offset <= size_ && count <= size_ - offset; }
    std::optional<std::uint64_t> U(std::uint64_t offset, int width) const {
        if (!Has(offset, static_cast<std::uint64_t>(width))) return std::nullopt;
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) value = (value << 8) | data_[offset + static_cast<std::uint64_t>(i)];
        return value;
    }
    std::uint16_t U16(std::uint64_t offset) const { return static_cast<std::uint16_t>(U(offset, 2).value_or(0)); }
    std::uint32_t U32(std::uint64_t offset) const { return static_cast<std::uint32_t>(U(offset, 4).value_or(0)); }
    std::uint64_t U64(std::uint64_t offset) const { return U(offset, 8).value_or(0); }

private:
    const unsigned char* data_;
    std::size_t size_;
};

// "\StringFileInfo\042204E3\FileVersion" -> its non-empty parts.
std::vector<std::string> QueryParts(const std::string& valuePath) {
    return SplitText(valuePath, '\\', SkipEmpty::Yes);
}

// ---- Windows PE: VS_VERSIONINFO in the resource section -------------------

constexpr std::uint32_t kRtVersion = 16;

// UTF-16LE text from `offset` up to a zero character or `end`, as UTF-8.
// `next` receives the offset just past the zero character.
std::string Utf16Text(const Bytes& b, std::uint64_t offset, std::uint64_t end, std::uint64_t* next = nullptr) {
    std::string out;
    std::uint64_t pos = offset;
    while (pos + 2 <= end && b.Has(pos, 2)) {
        char32_t c = b.U16(pos);
        pos += 2;
        if (c == 0) {
            if (next) *next = pos;
            return out;
        }
        if (c >= 0xD800 && c <= 0xDBFF && pos + 2 <= end && b.Has(pos, 2)) {
            const char32_t low = b.U16(pos);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                pos += 2;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        AppendUtf8(out, c);
    }
    if (next) *next = end;
    return out;
}

std::uint64_t Align4(std::uint64_t offset) {
    return (offset + 3) & ~std::uint64_t{3};
}

// Looks up the query in the version block tree: each block is a header
// (length, value length, type), a UTF-16 key, then its value and child
// blocks, each aligned to 4 bytes from the start of the resource.
std::string QueryVersionBlock(const Bytes& b, const std::vector<std::string>& parts) {
    std::uint64_t blockEnd = std::min<std::uint64_t>(b.U16(0), b.Size());
    std::uint64_t valueStart = 0;
    if (blockEnd < 6) return {};
    // The root block's key is "VS_VERSION_INFO"; its value is the fixed
    // file information, after which the children begin.
    std::uint64_t afterKey = 0;
    Utf16Text(b, 6, blockEnd, &afterKey);
    valueStart = Align4(afterKey);
    std::uint64_t childStart = Align4(valueStart + b.U16(2));
    bool isText = false;
    std::uint64_t valueLength = 0;
    for (std::size_t depth = 0; depth < parts.size(); ++depth) {
        bool found = false;
        std::uint64_t pos = childStart;
        while (pos + 6 <= blockEnd) {
            const std::uint64_t length = b.U16(pos);
            if (length < 6 || pos + length > blockEnd) return {};
            const std::uint64_t end = pos + length;
            std::uint64_t keyEnd = 0;
            const std::string key = Utf16Text(b, pos + 6, end, &keyEnd);
            if (SameText(key, parts[depth])) {
                blockEnd = end;
                valueStart = Align4(keyEnd);
                valueLength = b.U16(pos + 2);
                isText = b.U16(pos + 4) == 1;
                // A text value's length counts characters, a binary one
                // bytes; both end before the children, if any.
                childStart = Align4(valueStart + valueLength * (isText ? 2u : 1u));
                found = true;
                break;
            }
            pos = Align4(end);
        }
        if (!found) return {};
    }
    // Only a text value is an answer; a table or a binary value is not. The
    // text is read up to its zero character rather than by its length,
    // because resource compilers disagree on whether that length counts
    // characters or bytes.
    if (!isText || valueLength == 0 || valueStart >= blockEnd) return {};
    return Utf16Text(b, valueStart, blockEnd);
}

std::string PeVersionValue(FileBytes& file, const std::vector<std::string>& parts) {
    const auto dos = file.Read(0, 64);
    if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return {};
    const std::uint32_t peOffset = Bytes(*dos).U32(0x3C);
    const auto coffBytes = file.Read(peOffset, 24);
    if (!coffBytes || std::memcmp(coffBytes->data(), "PE\0\0", 4) != 0) return {};
    const Bytes coff(*coffBytes);
    const std::uint16_t sectionCount = coff.U16(6);
    const std::uint16_t optionalSize = coff.U16(20);
    const auto optBytes = file.Read(std::uint64_t{peOffset} + 24, optionalSize);
    if (!optBytes) return {};
    const Bytes opt(*optBytes);
    std::uint64_t dirOffset = 0, countOffset = 0;
    switch (opt.U16(0)) {
        case 0x10B:
            countOffset = 92;
            dirOffset = 96;
            break;  // PE32
        case 0x20B:
            countOffset = 108;
            dirOffset = 112;
            break;  // PE32+
        default: return {};
    }
    if (opt.U32(countOffset) <= 2 || !opt.Has(dirOffset + 2 * 8, 8)) return {};
    const std::uint32_t rsrcRva = opt.U32(dirOffset + 2 * 8);
    if (rsrcRva == 0) return {};

    const auto sectionBytes = file.Read(std::uint64_t{peOffset} + 24 + optionalSize, std::uint64_t{sectionCount} * 40);
    if (!sectionBytes) return {};
    const Bytes sections(*sectionBytes);
    // The section holding an address: where its bytes lie in the file.
    struct Mapped {
        std::uint64_t fileOffset, size, rva;
    };
    auto sectionOf = [&](std::uint32_t rva) -> std::optional<Mapped> {
        for (std::uint32_t i = 0; i < sectionCount; ++i) {
            const std::uint64_t s = std::uint64_t{i} * 40;
            const std::uint32_t va = sections.U32(s + 12);
            const std::uint32_t rawSize = sections.U32(s + 16);
            const std::uint32_t rawPtr = sections.U32(s + 20);
            const std::uint32_t virtSize = std::max(sections.U32(s + 8), rawSize);
            if (rva >= va && rva - va < virtSize) return Mapped{rawPtr, rawSize, va};
        }
        return std::nullopt;
    };
    const auto rsrcSection = sectionOf(rsrcRva);
    if (!rsrcSection) return {};
    const std::uint64_t rsrcStart = rsrcSection->fileOffset + (rsrcRva - rsrcSection->rva);
    const std::uint64_t rsrcSize =
        std::min(rsrcSection->size - std::min<std::uint64_t>(rsrcSection->size, rsrcRva - rsrcSection->rva),
                 file.Size() - std::min(file.Size(), rsrcStart));
    // The resource tree is read piece by piece, never the section whole: a
    // program's resources (pictures, sounds, data) may be far larger than
    // the few hundred bytes the version lookup needs.
    const auto rsrcRead = [&](std::uint64_t offset, std::uint64_t count) -> std::optional<std::vector<unsigned char>> {
        if (offset > rsrcSize) return std::nullopt;
        return file.Read(rsrcStart + offset, std::min(count, rsrcSize - offset));
    };

    // Resource tree: type -> name -> language. The version type is looked up
    // by its number; the first name and the first language are taken, as the
    // system does for a program's single version resource.
    auto entryOffset = [&](std::uint64_t dir, std::optional<std::uint32_t> id) -> std::optional<std::uint32_t> {
        const auto header = rsrcRead(dir, 16);
        if (!header || header->size() < 16) return std::nullopt;
        const std::uint32_t count = std::uint32_t{Bytes(*header).U16(12)} + Bytes(*header).U16(14);
        const auto entryBytes = rsrcRead(dir + 16, std::uint64_t{count} * 8);
        if (!entryBytes) return std::nullopt;
        const Bytes entries(*entryBytes);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t e = std::uint64_t{i} * 8;
            if (!entries.Has(e, 8)) return std::nullopt;
            const std::uint32_t name = entries.U32(e);
            if (!id || (!(name & 0x80000000u) && name == *id)) return entries.U32(e + 4);
        }
        return std::nullopt;
    };
    constexpr std::uint32_t kSubdir = 0x80000000u;
    const auto typeEntry = entryOffset(0, kRtVersion);
    if (!typeEntry || !(*typeEntry & kSubdir)) return {};
    const auto nameEntry = entryOffset(*typeEntry & ~kSubdir, std::nullopt);
    if (!nameEntry || !(*nameEntry & kSubdir)) return {};
    const auto langEntry = entryOffset(*nameEntry & ~kSubdir, std::nullopt);
    const auto leafBytes = langEntry && !(*langEntry & kSubdir) ? rsrcRead(*langEntry, 16) : std::nullopt;
    if (!leafBytes || leafBytes->size() < 16) return {};
    const Bytes leaf(*leafBytes);
    const std::uint32_t dataRva = leaf.U32(0);
    const std::uint32_t dataSize = leaf.U32(4);
    const auto dataSection = sectionOf(dataRva);
    if (!dataSection) return {};
    const auto data = file.Read(dataSection->fileOffset + (dataRva - dataSection->rva), dataSize);
    if (!data) return {};
    return QueryVersionBlock(Bytes(*data), parts);
}

// ---- This project's ELF programs: the ".orvver" section --------------------

// The section holds "ORVVER1\n" and then lines "<value path>=<UTF-8 text>",
// the value path written without its leading backslash.
std::string OrvverValue(std::string_view table, const std::vector<std::string>& parts) {
    constexpr std::string_view kMagic = "ORVVER1\n";
    if (table.substr(0, kMagic.size()) != kMagic) return {};
    std::string wanted;
    for (const auto& part : parts) wanted += (wanted.empty() ? "" : "\\") + part;
    for (const auto& line : SplitText(table.substr(kMagic.size()), '\n', SkipEmpty::Yes)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && SameText(std::string_view(line).substr(0, eq), wanted))
            return line.substr(eq + 1);
    }
    return {};
}

std::string ElfVersionValue(FileBytes& file, const std::vector<std::string>& parts) {
    const auto header = file.Read(0, std::min<std::uint64_t>(64, file.Size()));
    if (!header || header->size() < 52 ||
        std::memcmp(header->data(),
                    "\x7f"
                    "ELF",
                    4) != 0)
        return {};
    const Bytes h(*header);
    const bool is64 = (*header)[4] == 2;
    if ((*header)[5] != 1)  // little-endian only, as on every target we build for
        return {};
    const std::uint64_t shoff = is64 ? h.U64(0x28) : h.U32(0x20);
    const std::uint16_t shentsize = h.U16(is64 ? 0x3A : 0x2E);
    const std::uint16_t shnum = h.U16(is64 ? 0x3C : 0x30);
    const std::uint16_t shstrndx = h.U16(is64 ? 0x3E : 0x32);
    if (shentsize < (is64 ? 64 : 40) || shnum == 0 || shstrndx >= shnum) return {};
    const auto tableBytes = file.Read(shoff, std::uint64_t{shentsize} * shnum);
    if (!tableBytes) return {};
    const Bytes table(*tableBytes);
    struct Section {
        std::uint32_t name;
        std::uint64_t offset, size;
    };
    auto section = [&](std::uint32_t i) {
        const std::uint64_t s = std::uint64_t{i} * shentsize;
        return is64 ? Section{table.U32(s), table.U64(s + 0x18), table.U64(s + 0x20)}
                    : Section{table.U32(s), table.U32(s + 0x10), table.U32(s + 0x14)};
    };
    const Section strings = section(shstrndx);
    const auto names = file.Read(strings.offset, strings.size);
    if (!names) return {};
    constexpr std::string_view kName = ".orvver";
    for (std::uint32_t i = 0; i < shnum; ++i) {
        const Section s = section(i);
        if (s.name >= names->size()) continue;
        const auto begin = names->begin() + s.name;
        const std::string name(begin, std::find(begin, names->end(), 0));
        if (name != kName) continue;
        const auto content = file.Read(s.offset, s.size);
        if (!content) return {};
        std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
        text = text.substr(0, text.find('\0'));
        return OrvverValue(text, parts);
    }
    return {};
}

}  // namespace

std::string VersionInfoValue(const std::string& path, const std::string& valuePath) {
    FileBytes file(path);
    const auto magic = file.Read(0, 4);
    if (!magic) return {};
    const auto parts = QueryParts(valuePath);
    if (parts.empty()) return {};
    if ((*magic)[0] == 'M' && (*magic)[1] == 'Z') return PeVersionValue(file, parts);
    if (std::memcmp(magic->data(),
                    "\x7f"
                    "ELF",
                    4) == 0)
        return ElfVersionValue(file, parts);
    return {};
}

std::string OwnVersionInfoValue(const std::string& valuePath) {
    return VersionInfoValue(platform::PathText(platform::ExecutablePath()), valuePath);
}

}  // namespace orv
