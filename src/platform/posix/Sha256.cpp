#include "platform/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace orv::platform {

namespace {

// Looked up once: each lookup by name costs about as much as hashing a
// small payload.
const EVP_MD* Algorithm() {
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm;
}

}  // namespace

struct Sha256Hash::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256Hash::Sha256Hash() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || !Algorithm() || EVP_DigestInit_ex(state_->context, Algorithm(), nullptr) != 1)
        throw std::runtime_error("SHA-256 cannot be computed");
}

Sha256Hash::~Sha256Hash() = default;

void Sha256Hash::Update(const void* bytes, std::size_t size) {
    if (EVP_DigestUpdate(state_->context, bytes, size) != 1) throw std::runtime_error("SHA-256 cannot be computed");
}

std::array<std::uint8_t, 32> Sha256Hash::Final() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 cannot be computed");
    return digest;
}

}  // namespace orv::platform
