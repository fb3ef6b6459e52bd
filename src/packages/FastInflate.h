#pragma once
// A faster inflater than zlib's, where the build has one (ISA-L's igzip on
// Linux); the build picks the file that makes it. zlib stays the inflater of
// every stream this one is not given and of the builds without one.
#include <functional>
#include <memory>
#include <string_view>

namespace orv {

class FastInflate {
public:
    enum class Step { More, End, Damaged };
    // Receives the output in pieces; false stops the inflation as damaged.
    using Emit = std::function<bool(std::string_view piece)>;

    virtual ~FastInflate() = default;
    // Inflates the next piece of deflate data that follows a zlib header
    // of two bytes, and checks the Adler-32 at the end as zlib does. More
    // while the stream goes on; every byte of piece has been taken then.
    virtual Step Feed(std::string_view piece, const Emit& emit) = 0;
};

// None when the build has no faster inflater.
std::unique_ptr<FastInflate> NewFastInflate();

}  // namespace orv
