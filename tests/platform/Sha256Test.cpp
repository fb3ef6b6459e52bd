#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace orv::platform {
namespace {

std::string Hex(const std::array<std::uint8_t, 32>& digest) {
    std::string text;
    char two[3];
    for (const std::uint8_t byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        text += two;
    }
    return text;
}

// The published test vectors, each given whole and in pieces of several
// sizes: a piece that ends inside a 64-byte block, or exactly at its end,
// must give the same digest as the whole.
TEST(Sha256Test, KnownDigestsWholeAndInPieces) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65537}, c.text.size() + 1}) {
            SCOPED_TRACE(std::to_string(c.text.size()) + " bytes in pieces of " + std::to_string(piece));
            if (piece == 1 && c.text.size() > 100000) continue;  // a million calls say nothing more
            Sha256Hash hash;
            for (std::size_t at = 0; at < c.text.size(); at += piece)
                hash.Update(c.text.data() + at, std::min(piece, c.text.size() - at));
            EXPECT_EQ(Hex(hash.Final()), c.digest);
        }
    }
}

}  // namespace
}  // namespace orv::platform
