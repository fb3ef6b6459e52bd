#include "util/AtomicFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <streambuf>
#include <string_view>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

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
    constexpr fs::perms kFile =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    constexpr fs::perms kProgram = kFile | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(part, looksExecutable ? kProgram : kFile, fs::perm_options::replace, ec);
}

// Programs start with the ELF magic or a "#!" line.
bool LooksExecutable(std::string_view head) {
    return head.starts_with(
               "\x7f"
               "ELF") ||
           head.starts_with("#!");
}

// The stream a new file is written through: its bytes go out in large
// pieces through the handle the file was made with, never through a second
// opening of it, and its first bytes are kept as they go out, so that
// whether it is a program is told without reading it back. A writer may go
// back to fill in what it wrote earlier (as the directory of a package set).
class FileBuffer final : public std::streambuf {
public:
    using Put = std::function<bool(const char*, std::size_t)>;
    using Seek = std::function<bool(std::uint64_t)>;
    FileBuffer(Put put, Seek seek) : put_(std::move(put)), seek_(std::move(seek)), buffer_(kSize) {
        setp(buffer_.data(), buffer_.data() + kSize);
    }
    // Writes what is buffered; false when the file refused some of it.
    bool Drain() { return sync() == 0; }
    std::string_view Head() const { return head_; }

protected:
    int_type overflow(int_type c) override {
        if (!Drain()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        // A large piece goes out as it is instead of through the buffer.
        const auto size = static_cast<std::size_t>(count);
        if (size < kSize) return std::streambuf::xsputn(bytes, count);
        if (!Drain() || !Out(bytes, size)) return 0;
        return count;
    }
    int sync() override {
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        if (size > 0 && !Out(pbase(), size)) return -1;
        setp(buffer_.data(), buffer_.data() + kSize);
        return 0;
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode) override {
        if (!Drain()) return pos_type(off_type(-1));
        const off_type to = from == std::ios_base::beg   ? offset
                            : from == std::ios_base::cur ? static_cast<off_type>(position_) + offset
                                                         : off_type(-1);
        if (to < 0) return pos_type(off_type(-1));
        if (static_cast<std::uint64_t>(to) != position_ && !seek_(static_cast<std::uint64_t>(to)))
            return pos_type(off_type(-1));
        position_ = static_cast<std::uint64_t>(to);
        return pos_type(to);
    }
    pos_type seekpos(pos_type at, std::ios_base::openmode which) override {
        return seekoff(off_type(at), std::ios_base::beg, which);
    }

private:
    static constexpr std::size_t kSize = 64 * 1024;
    static constexpr std::size_t kHead = 4;
    bool Out(const char* bytes, std::size_t size) {
        for (std::uint64_t at = position_; at < kHead && at - position_ < size; ++at) {
            if (head_.size() <= at) head_.resize(at + 1);
            head_[at] = bytes[at - position_];
        }
        position_ += size;
        return put_(bytes, size);
    }
    Put put_;
    Seek seek_;
    std::vector<char> buffer_;
    std::string head_;
    std::uint64_t position_ = 0;
};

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
    std::FILE* made = unnamed ? nullptr : platform::CreateNewFile(part);
    if (!unnamed && !made) throw std::runtime_error(Format("Неможливо створити файл '%s'", {path}));
    // The file is closed before it is removed: Windows refuses to remove a
    // file that is still open, and the hidden file would stay.
    struct Cleanup {
        std::FILE* made;
        fs::path named;
        bool Close() {
            const bool closed = !made || std::fclose(made) == 0;
            made = nullptr;
            return closed;
        }
        ~Cleanup() {
            Close();
            std::error_code ec;
            if (!named.empty()) fs::remove(named, ec);
        }
    } cleanup{made, unnamed ? fs::path() : part};

    FileBuffer buffer(
        [&](const char* bytes, std::size_t size) {
            return unnamed ? unnamed->Write(bytes, size) : std::fwrite(bytes, 1, size, made) == size;
        },
        [&](std::uint64_t offset) {
            if (unnamed) return unnamed->Seek(offset);
            return offset <= static_cast<std::uint64_t>(std::numeric_limits<long>::max()) &&
                   std::fseek(made, static_cast<long>(offset), SEEK_SET) == 0;
        });
    std::ostream file(&buffer);
    if (!writer(file)) return false;
    if (!file || !buffer.Drain() || !cleanup.Close())
        throw std::runtime_error(Format("Неможливо записати файл '%s'", {path}));
    std::error_code ec;
    const fs::file_status old = fs::symlink_status(target, ec);
    SetPermissions(part, old, LooksExecutable(buffer.Head()));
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
