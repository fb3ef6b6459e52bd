#include "util/AtomicFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// The replaced file's permissions are kept, but for writing by anyone other
// than its owner: a file that others could change (as one made under a
// umask of 000 can be) would let them steer what the wizard, often run by
// the administrator, reads and starts. A new file gets the permissions of
// a file of an installation, whatever the umask of whoever started the
// wizard: readable by all and written by its owner alone (0644), and a
// program or script runnable by all too (0755), so that it stays runnable.
// A link standing at the target (old is its own status, not its file's) is
// replaced, not followed: the file it points to lends nothing to the new
// one.
void SetPermissions(const fs::path& part, const fs::file_status& old, bool looksExecutable) {
    std::error_code ec;
    if (fs::is_regular_file(old)) {
        fs::permissions(part, old.permissions() & ~(fs::perms::group_write | fs::perms::others_write), ec);
        return;
    }
    constexpr fs::perms kFile = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read;
    constexpr fs::perms kProgram = kFile | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(part, looksExecutable ? kProgram : kFile, fs::perm_options::replace, ec);
}

// Programs start with the ELF magic or a "#!" line. The file is read back
// through the stream that wrote it, which saves opening it again for each
// of the thousands of files an installation places.
bool LooksExecutable(std::fstream& file) {
    char head[4] = {};
    file.seekg(0);
    file.read(head, sizeof head);
    const std::string_view h(head, static_cast<std::size_t>(file.gcount()));
    file.clear();
    return h.starts_with(
               "\x7f"
               "ELF") ||
           h.starts_with("#!");
}

}  // namespace

bool WriteFileReplacing(const std::string& path, const std::function<bool(std::ostream&)>& writer,
                        Durability durability) {
    const fs::path target = platform::Utf8Path(path);
    // The new file has no name while it is written, so that a process
    // interrupted meanwhile (a signal, a full disk, a power cut) leaves no
    // hidden leftover that no later run would know to remove. Where the file
    // system cannot do that, a hidden file beside the target is written.
    const auto unnamed = platform::UnnamedFile::Create(target.parent_path());
    const fs::path part = unnamed ? unnamed->Path() : platform::PartPathBeside(target);
    // The named file is made for this user alone and gets its permissions
    // once it is complete: made with those of the umask, it could be opened
    // for writing by others meanwhile.
    if (!unnamed) {
        std::FILE* made = platform::CreateNewFile(part);
        if (!made) throw std::runtime_error(Format("Неможливо створити файл '%s'", {path}));
        std::fclose(made);
    }
    std::fstream file(part, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
        std::error_code ec;
        if (!unnamed) fs::remove(part, ec);
        throw std::runtime_error(Format("Неможливо створити файл '%s'", {path}));
    }
    // The stream is closed before its file is removed: Windows refuses to
    // remove a file that is still open, and the hidden file would stay.
    struct Cleanup {
        std::fstream& file;
        fs::path named;
        ~Cleanup() {
            file.close();
            std::error_code ec;
            if (!named.empty()) fs::remove(named, ec);
        }
    } cleanup{file, unnamed ? fs::path() : part};

    if (!writer(file)) return false;
    file.flush();
    if (file.fail()) throw std::runtime_error(Format("Неможливо записати файл '%s'", {path}));
    const bool looksExecutable = LooksExecutable(file);
    file.close();
    if (file.fail()) throw std::runtime_error(Format("Неможливо записати файл '%s'", {path}));
    std::error_code ec;
    const fs::file_status old = fs::symlink_status(target, ec);
    SetPermissions(part, old, looksExecutable);
    // Where a good file stands, the new one must be on disk before it takes
    // its place, or a power failure could leave an empty file instead of
    // either. A new file has nothing to lose, and syncing each of thousands
    // of files would make a fresh installation several times slower.
    if (durability == Durability::BeforeRename && fs::exists(old) && !platform::SyncFile(part))
        throw std::runtime_error(Format("Неможливо записати файл '%s'", {path}));
    // A name cannot be given over an existing file, so the finished file is
    // named beside the target for the moment of the rename.
    if (unnamed) {
        const fs::path named = platform::PartPathBeside(target);
        if (!unnamed->Link(named)) throw std::runtime_error(Format("Неможливо створити файл '%s'", {path}));
        cleanup.named = named;
    }
    platform::RenameOver(cleanup.named, target, ec);
    if (ec) throw std::runtime_error(Format("Неможливо створити файл '%s': %s", {path, SystemErrorText(ec)}));
    cleanup.named.clear();
    return true;
}

bool CopyFileReplacing(const fs::path& source, const fs::path& target) {
    try {
        return WriteFileReplacing(platform::PathText(target), [&](std::ostream& out) {
            // Copied piece by piece, so that a write that fails part-way is
            // seen; a stream-to-stream copy stops there without a word.
            std::ifstream in(source, std::ios::binary);
            char piece[64 * 1024];
            while (in && out) {
                in.read(piece, sizeof piece);
                out.write(piece, in.gcount());
            }
            return in.eof() && !in.bad() && static_cast<bool>(out);
        });
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace orv
