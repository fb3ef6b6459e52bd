#pragma once
// The signed list of digests that travels beside a package set: the file
// SET.inst.sums holds the SHA-256 of the set's count and directory and of
// every stored payload, and SET.inst.sums.minisig signs it. A set whose
// list is signed by the trusted key is checked against it: the directory
// before it is used, each payload before its file is put in place.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/Digest.h"
#include "packages/Minisign.h"
#include "util/Result.h"

namespace orv {

class TORVPackages;

inline constexpr std::string_view kSumsSuffix = ".sums";
inline constexpr std::string_view kSumsSignatureSuffix = ".sums.minisig";

// The digest of the stored bytes at offset, size long. The name is for
// people reading the file; the directory's digest already binds the names.
struct PayloadDigest {
    std::uint32_t offset = 0;
    std::int32_t size = 0;
    Sha256Digest digest{};
    std::string name;
};

// The digests that every payload read must match, by offset and size.
class ExpectedDigests {
public:
    explicit ExpectedDigests(const std::vector<PayloadDigest>& digests);
    // Whether the stored bytes at offset have the digest expected of them.
    // A mismatch, or bytes with no digest, is a failure that names the
    // payload.
    Result<void> Check(std::uint32_t offset, std::int32_t size, const Sha256Digest& digest) const;

private:
    std::map<std::pair<std::uint32_t, std::int32_t>, PayloadDigest> digests_;
};

struct PackageSums {
    Sha256Digest directory{};  // over the count and the N × 141 directory bytes
    // The release the set brings, as four numbers ("2.0.3.17"), which a
    // wizard compares with the installed one so that an older set cannot
    // be passed off as an update. Empty in a list signed before lists
    // named it.
    std::string version;
    // The last day, in UTC, on which the set may be used; none when it
    // does not expire.
    std::optional<std::chrono::year_month_day> expires;
    std::vector<PayloadDigest> payloads;
};

// Whether text is a version as the list names one: four numbers joined by
// ".", the first three of at most 5 digits and the last of at most 10, as
// the version keys of package records hold them.
bool IsSetVersion(std::string_view text);
// The day of a text such as "2027-06-30"; none for anything else.
std::optional<std::chrono::year_month_day> ParseSumsDate(std::string_view text);
// The day as the list writes it, "2027-06-30".
std::string SumsDateText(std::chrono::year_month_day day);

// The text of a .sums file: "directory <sha256>", then "version <version>"
// and "expires <yyyy-mm-dd>" when the list names them, then one line
// "<offset> <size> <sha256> <name>" per payload.
std::string SumsText(const PackageSums& sums);
// None for anything but such a text, with why naming the first bad line.
// The version and the expiry may each be missing; two lines for the same
// bytes must agree.
std::optional<PackageSums> ParseSums(std::string_view text, std::string& why);

// The digests of a set opened from a file, read from it now; none (and why)
// when a payload cannot be read.
std::optional<PackageSums> ComputeSums(TORVPackages& set, std::string& why);

// Reads the .sums file and its signature beside the set, checks the
// signature with key and the set's directory against the signed digest, and
// from then on has the set refuse every payload that does not match its
// digest. Empty when the set is trusted, and list then holds the signed list;
// otherwise why not, and the set must not be used.
std::string TrustSignedSet(TORVPackages& set, const MinisignPublicKey& key, PackageSums& list);

}  // namespace orv
