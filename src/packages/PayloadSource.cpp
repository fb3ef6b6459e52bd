/*
 * Reads payload byte ranges from a set's file, or through a cache in front of another source. Both
 * classes hand out file bytes through ReadPieces, which seeks and then delivers pieces of bounded
 * size. KeptPayloads passes a first read on to its source while appending the bytes to its own
 * file, and serves later reads of the same offset and size from there.
 */
#include "packages/PayloadSource.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"

namespace orv {

namespace {

constexpr std::size_t kReadPieceSize = 1024 * 1024;

// Reads size bytes at position of in, handing them to take in pieces until
// it returns false.
bool ReadPieces(std::istream& in, std::streamoff position, std::int32_t size, const PieceTaker& take) {
    // An earlier read that failed leaves its error flags set, and the seek would then fail too.
    in.clear();
    in.seekg(position);
    std::string piece;
    for (std::int64_t left = size; left > 0;) {
        piece.resize(static_cast<std::size_t>(std::min<std::int64_t>(left, kReadPieceSize)));
        if (!in.read(piece.data(), static_cast<std::streamsize>(piece.size()))) return false;
        if (!take(piece)) return false;
        left -= static_cast<std::int64_t>(piece.size());
    }
    return true;
}

}  // namespace

FilePayloads::FilePayloads(const std::filesystem::path& path) : file_(path, std::ios::binary) {
    if (!file_.is_open()) throw std::runtime_error("Cannot open the package-set file");
}

Result<void> FilePayloads::Read(std::uint32_t offset, std::int32_t size, const PieceTaker& take) {
    if (size <= 0) return Fail({});
    file_.clear();
    file_.seekg(0, std::ios::end);
    const std::streamoff length = file_.tellg();
    // Checked before take sees any byte. The sum is 64-bit, so an offset near 4 GiB plus the size
    // does not wrap.
    if (length < 0 || static_cast<std::streamoff>(offset) + size > length) return Fail({});
    if (!ReadPieces(file_, offset, size, take)) return Fail({});
    return {};
}

KeptPayloads::KeptPayloads(PayloadSource& source)
    : source_(source), folder_(platform::Utf8Path(NewPrivateTempFolder())) {
    file_.open(folder_ / "received.inst", std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file_.is_open()) {
        // The destructor does not run when the constructor throws, so the folder is removed here.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        throw std::runtime_error("Cannot keep the received payloads");
    }
}

KeptPayloads::~KeptPayloads() {
    // Windows does not delete a file that is still open this way, so closing comes first.
    file_.close();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

Result<void> KeptPayloads::Read(std::uint32_t offset, std::int32_t size, const PieceTaker& take) {
    if (const auto kept = at_.find({offset, size}); kept != at_.end()) {
        if (!ReadPieces(file_, kept->second, size, take)) return Fail({});
        return {};
    }
    file_.clear();
    // Bytes left by an incomplete payload lie past end_ and are overwritten here.
    file_.seekp(end_);
    bool written = true;  // every byte received so far is in the file
    auto read = source_.Read(offset, size, [&](std::string_view piece) {
        written = written && static_cast<bool>(file_.write(piece.data(), static_cast<std::streamsize>(piece.size())));
        return take(piece);
    });
    // A payload counts as kept only when all of it arrived and was written.
    if (read && written && file_.flush()) {
        // Payloads of 300 and then 200 bytes are kept at 0 and 300, leaving end_ at 500.
        at_[{offset, size}] = end_;
        end_ += size;
    }
    return read;
}

}  // namespace orv
