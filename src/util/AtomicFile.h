#pragma once
// Writing a file so that a reader never meets it half-written.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace orv {

// Writes a new file beside path through writer and renames it over path once
// it is complete. When writer returns false the new file is removed, path is
// left as it was and the result is false. Errors creating, writing or
// renaming the file are thrown, after the new file has been removed.
bool WriteFileReplacing(const std::string& path, const std::function<bool(std::ostream&)>& writer);

// Puts a copy of source in place of target the same way: until the rename
// the old target stays whole, and when anything fails (a full disk, a folder
// that cannot be written, a source that goes away) it is untouched, nothing
// is left beside it and the result is false.
bool CopyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace orv
