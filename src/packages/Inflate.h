#pragma once
// zlib (RFC 1950) streams of stored payloads.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "packages/Package.h"

namespace orv {

// Inflates a zlib stream that arrives in pieces. Bytes after the end of the
// stream are ignored.
class TInflater {
public:
    TInflater();
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Inflates the piece and hands the result to sink in pieces. False when
    // the data is not a valid zlib stream.
    bool Feed(std::string_view piece, const PayloadSink& sink);
    // The end of the zlib stream has been reached.
    bool Finished() const { return finished_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    bool finished_ = false;
};

// The whole stream inflated; none when it is damaged or cut short.
std::optional<std::string> InflateBytes(std::string_view stored);

// A zlib stream of data, at zlib's default level.
std::string DeflateBytes(std::string_view data);

}  // namespace orv
