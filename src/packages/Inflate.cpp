#include "packages/Inflate.h"

#include <zlib.h>

#include <stdexcept>

namespace orv {

namespace {
constexpr std::size_t kPieceSize = 64 * 1024;
}

struct TInflater::State {
    z_stream zs{};
    bool ok = false;
};

TInflater::TInflater(std::uint64_t limit) : state_(std::make_unique<State>()), limit_(limit) {
    state_->ok = inflateInit(&state_->zs) == Z_OK;
}

TInflater::~TInflater() {
    if (state_->ok) inflateEnd(&state_->zs);
}

bool TInflater::Feed(std::string_view piece, const PayloadSink& sink) {
    if (!state_->ok) return false;
    if (finished_) return true;
    z_stream& zs = state_->zs;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs.avail_in = static_cast<uInt>(piece.size());
    char out[kPieceSize];
    while (true) {
        zs.next_out = reinterpret_cast<Bytef*>(out);
        zs.avail_out = sizeof out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t produced = sizeof out - zs.avail_out;
        produced_ += produced;
        if (produced_ > limit_) return false;
        if (produced > 0) sink(std::string_view(out, produced));
        if (rc == Z_STREAM_END) {
            finished_ = true;
            return true;
        }
        if (rc == Z_BUF_ERROR) return true;  // needs more input
        if (rc != Z_OK) return false;
        if (zs.avail_in == 0 && zs.avail_out != 0) return true;
    }
}

std::optional<std::string> InflateBytes(std::string_view stored, std::uint64_t limit) {
    TInflater inflater(limit);
    std::string result;
    if (!inflater.Feed(stored, [&](std::string_view piece) { result.append(piece); }) || !inflater.Finished())
        return std::nullopt;
    return result;
}

std::string DeflateBytes(std::string_view data) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string out(length, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                 static_cast<uLong>(data.size())) != Z_OK)
        throw std::runtime_error("Cannot compress data");
    out.resize(length);
    return out;
}

}  // namespace orv
