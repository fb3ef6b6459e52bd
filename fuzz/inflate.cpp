// A payload's inflation: whole, and piece by piece as it arrives from a
// file or the server, which must give the same bytes; and by zlib, which
// must accept and refuse what the build's inflater does.
#include "FuzzInput.h"
#include "packages/Inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    if (size < 3) return 0;
    // The first bytes choose the limit and where the stream is cut.
    const std::uint64_t limit = (std::uint64_t{data[0]} << 12) | data[1];
    const std::size_t cut = size > 3 ? 2 + data[2] % (size - 2) : 2;
    const std::string_view stream = fuzz::Text(data + 3, size - 3);
    const auto whole = InflateBytes(stream, limit);
    if (whole) fuzz::Require(whole->size() <= limit, "inflated beyond the limit");
    fuzz::Require(InflateBytes(stream, limit, InflateEngine::Zlib) == whole, "zlib and the build's inflater disagree");

    Inflater inflater(limit);
    std::string pieces;
    const auto sink = [&](std::string_view piece) { pieces.append(piece); };
    const std::size_t at = std::min(cut - 2, stream.size());
    const bool ok =
        inflater.Feed(stream.substr(0, at), sink) && inflater.Feed(stream.substr(at), sink) && inflater.Finished();
    fuzz::Require(ok == whole.has_value(), "pieces and whole disagree on the stream");
    if (ok) fuzz::Require(pieces == *whole, "pieces and whole inflate differently");
    return 0;
}
