// The signed list of digests beside a package set: its text and the
// minisign signature of it, both as they arrive from the server.
#include <fstream>
#include <iterator>

#include "FuzzInput.h"
#include "packages/Minisign.h"
#include "packages/PackageSums.h"

namespace {

const orv::MinisignPublicKey& DemoKey() {
    static const orv::MinisignPublicKey key = [] {
        std::ifstream file(ORV_DEMO_PUBLIC_KEY, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const auto parsed = orv::ParseMinisignPublicKey(text);
        orv::fuzz::Require(parsed.has_value(), "the demo public key cannot be read");
        return *parsed;
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    // The input is the .sums text and its signature, split at the first
    // form feed (or the .sums text alone).
    const std::string_view text = fuzz::Text(data, size);
    const std::size_t split = text.find('\f');
    const std::string_view sums = text.substr(0, split);
    const std::string_view signature = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

    std::string why;
    if (const auto parsed = ParseSums(sums, why)) {
        // What was read is written again the same way, and reads back alike.
        std::string again;
        const auto reread = ParseSums(SumsText(*parsed), again);
        fuzz::Require(reread.has_value(), "a written list of digests cannot be read back");
        fuzz::Require(reread->directory == parsed->directory && reread->version == parsed->version &&
                          reread->expires == parsed->expires && reread->payloads.size() == parsed->payloads.size(),
                      "a written list of digests reads back differently");
    } else {
        fuzz::Require(!why.empty(), "a refused list of digests has no reason");
    }
    (void)MinisignVerify(DemoKey(), sums, signature);
    // The key readers meet the same kind of text.
    (void)ParseMinisignPublicKey(signature);
    (void)ParseMinisignSecretKey(signature, why);
    return 0;
}
