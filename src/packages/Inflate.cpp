#include "packages/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "packages/FastInflate.h"

namespace orv {

namespace {
constexpr std::size_t kPieceSize = 64 * 1024;

// A zlib header that zlib accepts, with the 32 KiB window that every
// deflater writes by default. Streams with a smaller window, and any header
// zlib refuses, stay with zlib, which judges them as it always has: a
// faster inflater keeps a 32 KiB history and would accept a distance that
// reaches beyond a smaller declared window.
bool PlainZlibHeader(unsigned char cmf, unsigned char flg) {
    const bool deflate32k = cmf == 0x78;
    const bool checked = (cmf * 256u + flg) % 31 == 0;
    const bool noDictionary = (flg & 0x20) == 0;
    return deflate32k && checked && noDictionary;
}
}  // namespace

struct Inflater::State {
    z_stream zs{};
    bool zlibReady = false;
    std::unique_ptr<FastInflate> fast;
    std::string header;  // the first two bytes, until the inflater is chosen
    bool chosen = false;
};

Inflater::Inflater(std::uint64_t limit, InflateEngine engine)
    : state_(std::make_unique<State>()), limit_(limit), engine_(engine) {}

Inflater::~Inflater() {
    if (state_->zlibReady) inflateEnd(&state_->zs);
}

bool Inflater::Emit(std::string_view piece, const PayloadSink& sink) {
    produced_ += piece.size();
    if (produced_ > limit_) return false;
    if (!piece.empty()) sink(piece);
    return true;
}

bool Inflater::Feed(std::string_view piece, const PayloadSink& sink) {
    if (finished_) return true;
    State& s = *state_;
    if (!s.chosen) {
        // The header may arrive split over pieces, as bytes from the server do.
        const std::size_t take = std::min(piece.size(), 2 - s.header.size());
        s.header.append(piece.substr(0, take));
        piece.remove_prefix(take);
        if (s.header.size() < 2) return true;
        s.chosen = true;
        if (engine_ == InflateEngine::Fast &&
            PlainZlibHeader(static_cast<unsigned char>(s.header[0]), static_cast<unsigned char>(s.header[1])))
            s.fast = NewFastInflate();
        if (!s.fast) {
            s.zlibReady = inflateInit(&s.zs) == Z_OK;
            if (!FeedZlib(s.header, sink)) return false;
        }
    }
    if (!s.fast) return FeedZlib(piece, sink);
    switch (s.fast->Feed(piece, [&](std::string_view out) { return Emit(out, sink); })) {
        case FastInflate::Step::More: return true;
        case FastInflate::Step::End: finished_ = true; return true;
        case FastInflate::Step::Damaged: break;
    }
    return false;
}

bool Inflater::FeedZlib(std::string_view piece, const PayloadSink& sink) {
    if (!state_->zlibReady) return false;
    if (finished_) return true;
    z_stream& zs = state_->zs;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs.avail_in = static_cast<uInt>(piece.size());
    char out[kPieceSize];
    while (true) {
        zs.next_out = reinterpret_cast<Bytef*>(out);
        zs.avail_out = sizeof out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (!Emit(std::string_view(out, sizeof out - zs.avail_out), sink)) return false;
        if (rc == Z_STREAM_END) {
            finished_ = true;
            return true;
        }
        if (rc == Z_BUF_ERROR) return true;  // needs more input
        if (rc != Z_OK) return false;
        if (zs.avail_in == 0 && zs.avail_out != 0) return true;
    }
}

bool HasFastInflater() {
    return NewFastInflate() != nullptr;
}

std::optional<std::string> InflateBytes(std::string_view stored, std::uint64_t limit, InflateEngine engine) {
    Inflater inflater(limit, engine);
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
