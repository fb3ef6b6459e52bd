#pragma once
// Writing a file so that a reader never meets it half-written.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace orv {

// Whether a new file that replaces an existing one must be on the disk
// before it takes its place. It must, unless the journal of a run keeps the
// old file and makes everything the run wrote durable before it lets go of
// it: one flush of the volume at the end then stands for a sync per file.
enum class Durability { BeforeRename, KeptByJournal };

// Writes a new file beside path through writer and renames it over path once
// it is complete. When writer returns false the new file is removed, path is
// left as it was and the result is false. Errors creating, writing or
// renaming the file are thrown, after the new file has been removed.
bool WriteFileReplacing(const std::string& path, const std::function<bool(std::ostream&)>& writer,
                        Durability durability = Durability::BeforeRename);

// Puts a copy of source in place of target the same way: until the rename
// the old target stays whole, and when anything fails (a full disk, a folder
// that cannot be written, a source that goes away) it is untouched, nothing
// is left beside it and the result is false.
bool CopyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace orv
