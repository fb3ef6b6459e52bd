#pragma once
// zlib (RFC 1950) streams of stored payloads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "packages/Package.h"

namespace orv {

// No bound on the inflated length.
inline constexpr std::uint64_t kNoInflateLimit = UINT64_MAX;

// Which inflater does the work: zlib's, or a faster one where the build
// has one (zlib's otherwise). Both give the same bytes and refuse the same
// streams; Zlib is there to compare them.
enum class InflateEngine { Fast, Zlib };
// Whether this build has an inflater faster than zlib's.
bool HasFastInflater();

// Inflates a zlib stream that arrives in pieces. Bytes after the end of the
// stream are ignored. A stream that would inflate to more than limit bytes
// counts as damaged: a few kilobytes of zlib data can stand for gigabytes,
// so the length that a record promises is all that is ever produced.
class Inflater {
public:
    explicit Inflater(std::uint64_t limit = kNoInflateLimit, InflateEngine engine = InflateEngine::Fast);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates the piece and hands the result to sink in pieces. False when
    // the data is not a valid zlib stream or inflates beyond the limit.
    bool Feed(std::string_view piece, const PayloadSink& sink);
    // The end of the zlib stream has been reached.
    bool Finished() const { return finished_; }
    // The bytes inflated so far; beyond the limit when that stopped it.
    std::uint64_t Produced() const { return produced_; }

private:
    bool FeedZlib(std::string_view piece, const PayloadSink& sink);
    // Counts piece against the limit and hands it on; false beyond the limit.
    bool Emit(std::string_view piece, const PayloadSink& sink);

    struct State;
    std::unique_ptr<State> state_;
    std::uint64_t limit_;
    InflateEngine engine_;
    std::uint64_t produced_ = 0;
    bool finished_ = false;
};

// The whole stream inflated; none when it is damaged, cut short or longer
// than limit.
std::optional<std::string> InflateBytes(std::string_view stored, std::uint64_t limit = kNoInflateLimit,
                                        InflateEngine engine = InflateEngine::Fast);

// A zlib stream of data, at zlib's default level.
std::string DeflateBytes(std::string_view data);

}  // namespace orv
