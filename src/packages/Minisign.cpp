/*
 * Reads minisign key files and makes and checks detached signature files. Text is split into
 * lines, the base64 line is decoded to an exact size, and the fields are then copied from fixed
 * offsets: a two-byte algorithm tag, the key id, the key or signature. Signing and verifying must
 * build the same bytes, first the message or its digest, then the signature followed by the
 * trusted comment. Parsers return none for malformed input, while verification returns a reason,
 * empty on success.
 */
#include "packages/Minisign.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include <sodium.h>

namespace orv {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
// The space at the end belongs to the prefix: verification cuts off exactly this length, and what
// remains must equal the signed comment byte for byte.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;
// Algorithm tags: "Ed" for a key and a signature over the message itself,
// "ED" for a signature over the message's BLAKE2b-512 digest.
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kHashedAlgorithm = "ED";

void InitSodium() {
    // sodium_init returns 1 when the library is already set up, so calling this again before each
    // use is harmless and only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("бібліотеку перевірки підписів не вдалося підготувати");
}

// The lines of a key or signature file, without their line ends.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // The last line may lack its line end. "a\nb" and "a\nb\n" both give two lines, while an
        // empty line in the middle is kept and counts towards the positions the parsers use.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The bytes of a base64 line, only when it decodes whole to exactly size bytes.
std::optional<std::vector<std::uint8_t>> Base64Bytes(std::string_view line, std::size_t size) {
    InitSodium();
    std::vector<std::uint8_t> bytes(size + 1);
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer, a character outside the alphabet stops the decoding without an error,
    // so end must be compared with the end of the line. A trailing space, for instance, gives
    // none.
    if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != line.data() + line.size() || length != size)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

std::string Base64Text(const std::vector<std::uint8_t>& bytes) {
    // The encoded length includes the closing zero: 74 signature bytes need 101 characters, and
    // the resize to strlen leaves 100.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::array<std::uint8_t, crypto_generichash_BYTES_MAX> Blake2b512(std::string_view message) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
    // The null key of length 0 makes this a plain hash, and the 64-byte output size selects
    // BLAKE2b-512.
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    return digest;
}

}  // namespace

MinisignSecretKey::~MinisignSecretKey() {
    // Every copy wipes its own array when it dies. sodium_memzero is used since a compiler may
    // drop an ordinary memset of memory that is not read again.
    sodium_memzero(key.data(), key.size());
}

std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text) {
    const auto lines = Lines(text);
    std::string_view line;
    if (lines.size() == 1)
        line = lines[0];
    else if (lines.size() >= 2 && lines[0].starts_with(kUntrustedPrefix))
        line = lines[1];
    else
        return std::nullopt;
    // Tag 2, key id 8 and key 32 make 42 bytes, so the id starts at 2 and the key at 10.
    const auto bytes = Base64Bytes(line, 2 + 8 + 32);
    if (!bytes || std::string_view(reinterpret_cast<const char*>(bytes->data()), 2) != kKeyAlgorithm)
        return std::nullopt;
    MinisignPublicKey key;
    std::memcpy(key.keyId.data(), bytes->data() + 2, key.keyId.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

std::optional<MinisignSecretKey> ParseMinisignSecretKey(std::string_view text, std::string& why) {
    // The layout: algorithm "Ed", key derivation ("Sc" for scrypt, two zero
    // bytes for none), checksum algorithm, salt 32, two limits of 8, then
    // the key id 8, the secret key 64 and a checksum 32.
    constexpr std::size_t kSize = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
    constexpr std::size_t kKeyIdAt = 2 + 2 + 2 + 32 + 8 + 8;
    const auto lines = Lines(text);
    // Unlike a public key, a secret key is not accepted as a bare base64 line; the comment line
    // must come first.
    const auto bytes =
        lines.size() >= 2 && lines[0].starts_with(kUntrustedPrefix) ? Base64Bytes(lines[1], kSize) : std::nullopt;
    if (!bytes || std::string_view(reinterpret_cast<const char*>(bytes->data()), 2) != kKeyAlgorithm) {
        why = "not a minisign secret key file";
        return std::nullopt;
    }
    // A nonzero derivation tag means that the fields from the key id on are encrypted, and copying
    // them would give a useless key.
    if ((*bytes)[2] != 0 || (*bytes)[3] != 0) {
        why =
            "the secret key is protected by a password; use a key made with minisign -G -W "
            "or take the password off with minisign -C";
        return std::nullopt;
    }
    MinisignSecretKey key;
    // The id lies at 54 and the key at 62 to 125, just before the 32 checksum bytes that end the
    // 158.
    std::memcpy(key.keyId.data(), bytes->data() + kKeyIdAt, key.keyId.size());
    std::memcpy(key.key.data(), bytes->data() + kKeyIdAt + 8, key.key.size());
    return key;
}

std::string MinisignSign(const MinisignSecretKey& key, std::string_view message, std::string trustedComment) {
    InitSodium();
    // This must precede the signing: a line break left in would split the comment in the file, and
    // the verifier would read fewer bytes than were signed.
    for (char& c : trustedComment)
        if (c == '\n' || c == '\r') c = ' ';
    const auto digest = Blake2b512(message);
    std::vector<std::uint8_t> signature(kHashedAlgorithm.begin(), kHashedAlgorithm.end());
    signature.insert(signature.end(), key.keyId.begin(), key.keyId.end());
    // Room for the signature after tag and id, which fill the first 10 bytes; the whole is 2 + 8 +
    // 64 = 74 bytes.
    signature.resize(signature.size() + kSignatureSize);
    crypto_sign_detached(signature.data() + 10, nullptr, digest.data(), digest.size(), key.key.data());

    // The global signature binds the trusted comment to the signature.
    std::vector<std::uint8_t> global(signature.begin() + 10, signature.end());
    // The comment goes in without its prefix, as MinisignVerify rebuilds it.
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    std::vector<std::uint8_t> globalSignature(kSignatureSize);
    crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), key.key.data());

    return std::string(kUntrustedPrefix) + "signature from orvpack secret key\n" + Base64Text(signature) + "\n" +
           std::string(kTrustedPrefix) + trustedComment + "\n" + Base64Text(globalSignature) + "\n";
}

std::string MinisignVerify(const MinisignPublicKey& key, std::string_view message, std::string_view signature) {
    const auto lines = Lines(signature);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return "файл підпису пошкоджено";
    const auto sig = Base64Bytes(lines[1], 2 + 8 + kSignatureSize);
    const auto globalSignature = Base64Bytes(lines[3], kSignatureSize);
    if (!sig || !globalSignature) return "файл підпису пошкоджено";
    const std::string_view algorithm(reinterpret_cast<const char*>(sig->data()), 2);
    if (algorithm != kHashedAlgorithm && algorithm != kKeyAlgorithm) return "підпис зроблено невідомим алгоритмом";
    MinisignKeyId id;
    std::memcpy(id.data(), sig->data() + 2, id.size());
    // Compared before any cryptography, so that a signature by another key is reported with that
    // key's id and not as a changed file.
    if (id != key.keyId) return "підпис зроблено іншим ключем (" + MinisignKeyIdText(id) + ")";

    const unsigned char* signatureBytes = sig->data() + 10;
    int verified;
    // The tag decides what was signed. MinisignSign writes only "ED"; "Ed" signatures are checked
    // against the message itself.
    if (algorithm == kHashedAlgorithm) {
        const auto digest = Blake2b512(message);
        verified = crypto_sign_verify_detached(signatureBytes, digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signatureBytes, reinterpret_cast<const unsigned char*>(message.data()),
                                               message.size(), key.key.data());
    }
    if (verified != 0) return "підпис не відповідає підписаному файлу";

    const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
    // The same bytes as in MinisignSign: for the comment "v1", 64 signature bytes and 2 of text.
    // Changing the comment, or taking it from another signature, makes this check fail.
    std::vector<std::uint8_t> global(signatureBytes, signatureBytes + kSignatureSize);
    global.insert(global.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(globalSignature->data(), global.data(), global.size(), key.key.data()) != 0)
        return "довірений коментар не відповідає підпису";
    return {};
}

std::string MinisignKeyIdText(const MinisignKeyId& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Goes from the last byte to the first, high half before low: the stored bytes 01 02 03 04 05
    // 06 07 08 give "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        text += kDigits[*it >> 4];
        text += kDigits[*it & 15];
    }
    return text;
}

}  // namespace orv
