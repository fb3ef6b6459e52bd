#include "packages/Digest.h"

#include <sodium.h>

#include <stdexcept>

namespace orv {

// The digest is the system library's, which uses the processor's
// instructions for it; libsodium stays for the signatures.
Sha256::Sha256() = default;

void Sha256::Update(std::string_view bytes) {
    state_.Update(bytes.data(), bytes.size());
}

Sha256Digest Sha256::Final() {
    return state_.Final();
}

Sha256Digest Sha256Of(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return hash.Final();
}

std::string HexText(const std::uint8_t* bytes, std::size_t size) {
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

std::string HexText(const Sha256Digest& digest) {
    return HexText(digest.data(), digest.size());
}

std::optional<Sha256Digest> ParseSha256Hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Sha256Digest digest;
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(digest.data(), digest.size(), text.data(), text.size(), nullptr, &length, &end) != 0 ||
        length != digest.size() || end != text.data() + text.size())
        return std::nullopt;
    return digest;
}

}  // namespace orv
