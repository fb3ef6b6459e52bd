#pragma once
// Ed25519 keys and signatures in the file format of the minisign tool, so
// that the people who publish package sets can make keys and check
// signatures with it. libsodium does the cryptography.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSecretKey {
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 64> key{};
    MinisignSecretKey() = default;
    MinisignSecretKey(const MinisignSecretKey&) = default;
    MinisignSecretKey& operator=(const MinisignSecretKey&) = default;
    ~MinisignSecretKey();
};

// The key of a public key file, given as the file's text or as its base64
// line alone (as minisign -P takes it); none when it is not such a key.
std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text);

// The key of an unencrypted secret key file (minisign -G -W). A key that is
// encrypted with a password, or anything else, gives none and why says so.
std::optional<MinisignSecretKey> ParseMinisignSecretKey(std::string_view text, std::string& why);

// The text of a .minisig file for message, signed over its BLAKE2b-512
// digest as minisign signs by default. Line breaks in the trusted comment
// become spaces, since the format gives it one line.
std::string MinisignSign(const MinisignSecretKey& key, std::string_view message, std::string trustedComment);

// Empty when signature (the text of a .minisig file) is a good signature of
// message by key and its trusted comment is the one signed with it;
// otherwise the reason it is not, in one short phrase.
std::string MinisignVerify(const MinisignPublicKey& key, std::string_view message, std::string_view signature);

// The key id as minisign prints it: the eight bytes as one little-endian
// number in upper-case hexadecimal.
std::string MinisignKeyIdText(const MinisignKeyId& id);

}  // namespace orv
