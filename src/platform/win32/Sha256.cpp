#include "platform/Sha256.h"

#include "Internal.h"

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace orv::platform {

namespace {

// Opened once for the whole process: the provider is meant to be shared,
// and opening it costs far more than hashing a small payload.
BCRYPT_ALG_HANDLE Algorithm() {
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return BCRYPT_ALG_HANDLE{};
        return opened;
    }();
    return algorithm;
}

[[noreturn]] void Fail() {
    throw std::runtime_error("SHA-256 cannot be computed");
}

}  // namespace

struct Sha256Hash::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) ::BCryptDestroyHash(hash);
    }
};

Sha256Hash::Sha256Hash() : state_(std::make_unique<State>()) {
    // Without a buffer of the caller's, the system keeps the hash object.
    if (!Algorithm() || ::BCryptCreateHash(Algorithm(), &state_->hash, nullptr, 0, nullptr, 0, 0) < 0) Fail();
}

Sha256Hash::~Sha256Hash() = default;

void Sha256Hash::Update(const void* bytes, std::size_t size) {
    auto* at = static_cast<UCHAR*>(const_cast<void*>(bytes));
    // The call takes at most a ULONG of bytes at a time.
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        if (::BCryptHashData(state_->hash, at, piece, 0) < 0) Fail();
        at += piece;
        size -= piece;
    }
}

std::array<std::uint8_t, 32> Sha256Hash::Final() {
    std::array<std::uint8_t, 32> digest{};
    if (::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0) < 0) Fail();
    return digest;
}

}  // namespace orv::platform
