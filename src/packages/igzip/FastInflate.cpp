#include "packages/FastInflate.h"

#include <isa-l/igzip_lib.h>

namespace orv {

namespace {

class IgzipInflate : public FastInflate {
public:
    IgzipInflate() {
        isal_inflate_init(&state_);
        // The two header bytes have been read and judged by the caller;
        // the Adler-32 at the end is still checked.
        state_.crc_flag = ISAL_ZLIB_NO_HDR_VER;
    }

    Step Feed(std::string_view piece, const Emit& emit) override {
        if (state_.block_state == ISAL_BLOCK_FINISH) return Step::End;
        state_.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(piece.data()));
        state_.avail_in = static_cast<std::uint32_t>(piece.size());
        for (;;) {
            state_.next_out = out_;
            state_.avail_out = sizeof out_;
            const std::uint32_t inBefore = state_.avail_in;
            if (isal_inflate(&state_) != ISAL_DECOMP_OK) return Step::Damaged;
            const std::size_t produced = sizeof out_ - state_.avail_out;
            if (produced > 0 && !emit(std::string_view(reinterpret_cast<const char*>(out_), produced)))
                return Step::Damaged;
            if (state_.block_state == ISAL_BLOCK_FINISH) return Step::End;
            // igzip keeps a piece too short to decode in a buffer of its
            // own, so all input is taken once the output has room left.
            if (state_.avail_in == 0 && state_.avail_out != 0) return Step::More;
            if (produced == 0 && state_.avail_in == inBefore) return Step::Damaged;
        }
    }

private:
    inflate_state state_{};
    std::uint8_t out_[64 * 1024];
};

}  // namespace

std::unique_ptr<FastInflate> NewFastInflate() {
    return std::make_unique<IgzipInflate>();
}

}  // namespace orv
