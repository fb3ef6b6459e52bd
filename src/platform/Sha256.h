#pragma once
// SHA-256 as the system's cryptographic library computes it: with the
// processor's own instructions for it where it has them, several times
// faster than a portable implementation, so that checking the digests of a
// signed set costs little beside inflating it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orv::platform {

class Sha256Hash {
public:
    // Throws std::runtime_error when the library cannot compute it.
    Sha256Hash();
    ~Sha256Hash();
    Sha256Hash(const Sha256Hash&) = delete;
    Sha256Hash& operator=(const Sha256Hash&) = delete;

    void Update(const void* bytes, std::size_t size);
    // The digest of every byte given; the object is used up then.
    std::array<std::uint8_t, 32> Final();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orv::platform
