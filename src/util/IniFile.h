#pragma once
// An initialisation file held in memory: sections in square brackets and
// NAME=VALUE lines, read whole and written back whole.
//
// Section and key names compare ignoring case, as in the platform's own ini
// files. Writing keeps everything the program did not touch: other sections,
// unknown keys, comments and blank lines stay where they were, a key that
// exists keeps its place, a new key goes to the end of its section and a new
// section to the end of the file.
//
// Encoding on disk: code page 1251, like the ini files of the platform the
// wizard comes from, so a file written by either side reads the same on the
// other. Text in memory is UTF-8. A file that starts with a UTF-8 byte-order
// mark (an editor may have saved it so) is read as UTF-8 and written back in
// UTF-8 with the mark, so nothing in it is lost; so is a file whose text
// code page 1251 cannot hold. Lines end with CR LF.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/Result.h"

namespace orv {

class IniFile {
public:
    // Replaces the contents with the file at path. A missing file is an empty
    // ini and counts as success; it fails when the file exists but cannot be
    // read, is no plain file (a folder, a named pipe), is larger than 1 MiB,
    // or holds UTF-16 text (the ini is then empty).
    Result<void> Load(const std::filesystem::path& path);

    // Writes the whole ini to path. The new contents go to a temporary file
    // beside it, which then replaces the old file, so a failed write never
    // leaves a truncated file. It fails, with the file on disk unchanged, when
    // it cannot be written: the folder is missing or not writable, or the
    // file is read-only (no write permission for anybody, which is what the
    // read-only attribute means elsewhere; this holds for root as well).
    Result<void> Save(const std::filesystem::path& path) const;

    bool HasSection(std::string_view section) const;
    // The NAME=VALUE lines of a section in file order; empty for no section.
    std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view section) const;

    // nullopt when the section or the key is missing.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def = {}) const;
    // A decimal integer; def when the key is missing or holds no integer.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // An integer other than 0 is true; def when the key holds no integer.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // A line break inside value would end the line in the file; it is
    // written as a blank instead.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" or "0"
    // Removes every line of that key; false when there was none.
    bool DeleteKey(std::string_view section, std::string_view key);

    // The contents as they would be written, UTF-8 (before the encoding).
    std::string Text() const;

private:
    struct Line {
        std::string raw;  // the line as written; rebuilt when its value changes
        std::string key;  // empty for comments, blank and other lines
        std::string value;
        bool isEntry = false;
    };
    struct Section {
        std::string name;
        bool hasHeader = false;  // false only for the lines before the first header
        std::vector<Line> lines;
    };

    const Section* FindSection(std::string_view name) const;
    Section* FindSection(std::string_view name);
    void Parse(std::string_view text);

    std::vector<Section> sections_;
    bool utf8_ = false;
};

}  // namespace orv
