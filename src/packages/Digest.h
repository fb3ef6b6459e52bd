#pragma once
// SHA-256 digests of package-set bytes, computed piece by piece.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Sha256.h"

namespace orv {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void Update(std::string_view bytes);
    Sha256Digest Final();

private:
    platform::Sha256Hash state_;
};

Sha256Digest Sha256Of(std::string_view bytes);
// Lower-case hexadecimal, two digits a byte.
std::string HexText(const std::uint8_t* bytes, std::size_t size);
std::string HexText(const Sha256Digest& digest);
// None unless text is exactly 64 hexadecimal digits.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view text);

}  // namespace orv
