/*
 * Builds, writes, reads and checks the text list of SHA-256 digests that accompanies a package
 * set. ComputeSums hashes the payloads of an open set into a PackageSums, SumsText turns that into
 * lines, and ParseSums turns such lines back into the structure, refusing what does not fit the
 * format. TrustSignedSet runs the checking side in a fixed order: signature, parsing, directory
 * digest, and only then the payload digests are handed to the set. ExpectedDigests answers the
 * later question of whether bytes read at a given offset and size match their entry.
 */
#include "packages/PackageSums.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "packages/PackageSet.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

// Each tag ends in its space, so what follows the prefix is the bare value.
constexpr std::string_view kDirectoryTag = "directory ";
constexpr std::string_view kVersionTag = "version ";
constexpr std::string_view kExpiresTag = "expires ";

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    // The whole text must be used up: "12x" stops early and an overflowing number sets ec, so both
    // fail. A signed T still takes a leading minus, which the caller has to rule out.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Splits off the text up to the next space; false when there is none.
bool NextWord(std::string_view& rest, std::string_view& word) {
    // Two spaces in a row give an empty word, which ParseNumber refuses.
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return false;
    word = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return true;
}

// A name is written on one line whatever bytes the record holds.
std::string OneLine(std::string name) {
    // A line feed left in a name would split its entry in two and ParseSums would misread the
    // rest. The cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative and
    // so below 0x20.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return name;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool IsSetVersion(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        // The last part takes all that remains, so "1.2.3.4.5" fails on "4.5", which is not all
        // digits, while "2.0.3" fails at its third part for want of a dot.
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return false;
        const std::string_view digits = text.substr(0, dot);
        if (!AllDigits(digits) || digits.size() > (part < 3 ? 5u : 10u)) return false;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return true;
}

std::optional<std::chrono::year_month_day> ParseSumsDate(std::string_view text) {
    // Unsigned numbers, which take digits only, no sign.
    unsigned year = 0, month = 0, day = 0;
    // The length is tested first, so the indexing and substr calls after it stay within the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !ParseNumber(text.substr(0, 4), year) ||
        !ParseNumber(text.substr(5, 2), month) || !ParseNumber(text.substr(8, 2), day))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)), std::chrono::month(month),
                                           std::chrono::day(day)};
    // Digits alone do not make a day: 2027-02-30 gets this far and is refused here.
    if (!date.ok()) return std::nullopt;
    return date;
}

std::string SumsDateText(std::chrono::year_month_day day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()));
    return text;
}

std::string SumsText(const PackageSums& sums) {
    // The order of the lines matters, since ParseSums takes the version only before the expiry and
    // both only before the first payload.
    std::string text = std::string(kDirectoryTag) + HexText(sums.directory) + "\n";
    if (!sums.version.empty()) text += std::string(kVersionTag) + sums.version + "\n";
    if (sums.expires) text += std::string(kExpiresTag) + SumsDateText(*sums.expires) + "\n";
    for (const PayloadDigest& p : sums.payloads)
        text += std::to_string(p.offset) + " " + std::to_string(p.size) + " " + HexText(p.digest) + " " +
                OneLine(p.name) + "\n";
    return text;
}

std::optional<PackageSums> ParseSums(std::string_view text, std::string& why) {
    PackageSums sums;
    std::map<std::pair<std::uint32_t, std::int32_t>, Sha256Digest> seen;
    int number = 1;
    // Captures number by reference, so the message names the line being read at the time of the
    // call.
    const auto malformed = [&]() -> std::optional<PackageSums> {
        why = Format("файл .sums пошкоджено (рядок %d)", {number});
        return std::nullopt;
    };
    // Every line is ended, the last one too, and the first names the directory.
    for (bool first = true; !text.empty() || first; ++number, first = false) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return malformed();
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (first) {
            const auto digest =
                line.starts_with(kDirectoryTag) ? ParseSha256Hex(line.substr(kDirectoryTag.size())) : std::nullopt;
            if (!digest) return malformed();
            sums.directory = *digest;
            continue;
        }
        // The version and the expiry come before the payloads, in this
        // order, once each; a list signed before they were written has
        // neither.
        if (sums.payloads.empty() && sums.version.empty() && !sums.expires && line.starts_with(kVersionTag)) {
            sums.version = std::string(line.substr(kVersionTag.size()));
            if (!IsSetVersion(sums.version)) return malformed();
            continue;
        }
        if (sums.payloads.empty() && !sums.expires && line.starts_with(kExpiresTag)) {
            sums.expires = ParseSumsDate(line.substr(kExpiresTag.size()));
            if (!sums.expires) return malformed();
            continue;
        }
        PayloadDigest p;
        std::string_view offset, size, digest;
        // Each NextWord shortens line, so after three calls only the name is left, with any spaces
        // of its own. The size is signed, so "-5" parses and needs the explicit test.
        if (!NextWord(line, offset) || !NextWord(line, size) || !NextWord(line, digest) ||
            !ParseNumber(offset, p.offset) || !ParseNumber(size, p.size) || p.size <= 0)
            return malformed();
        const auto parsed = ParseSha256Hex(digest);
        if (!parsed) return malformed();
        p.digest = *parsed;
        p.name = std::string(line);
        // emplace leaves an existing entry alone, so at points to the earlier digest when the
        // range was seen before. Repeats that agree are all kept in payloads.
        const auto [at, added] = seen.emplace(std::make_pair(p.offset, p.size), p.digest);
        if (!added && at->second != p.digest) return malformed();
        sums.payloads.push_back(std::move(p));
    }
    return sums;
}

ExpectedDigests::ExpectedDigests(const std::vector<PayloadDigest>& digests) {
    // For a repeated range the first entry stays, and its name is the one Check reports.
    for (const PayloadDigest& d : digests) digests_.emplace(std::make_pair(d.offset, d.size), d);
}

Result<void> ExpectedDigests::Check(std::uint32_t offset, std::int32_t size, const Sha256Digest& digest) const {
    // Offset and size must both match: an entry for 50 bytes at 100 does not cover a read of 40
    // bytes at 100.
    const auto found = digests_.find({offset, size});
    if (found == digests_.end())
        return Fail(
            Format("Дані пакета за зміщенням %d не мають підписаного відбитка", {static_cast<std::int64_t>(offset)}));
    if (found->second.digest != digest)
        return Fail(Format("Дані пакета '%s' не збігаються з підписаним відбитком", {found->second.name}));
    return {};
}

std::optional<PackageSums> ComputeSums(TORVPackages& set, std::string& why) {
    PackageSums sums;
    sums.directory = set.DirectoryDigest();
    for (std::size_t i = 0; i < set.Count(); ++i) {
        const TORVPackage& package = set[i];
        // Packages without stored bytes get no line; ParseSums would refuse one with size 0.
        if (package.Record.Size <= 0) continue;
        Sha256 hash;
        // The payload is hashed piece by piece, never held whole here; returning true asks for the
        // next piece.
        if (!set.ReadFromFile(package.Record.Offset, package.Record.Size, [&](std::string_view piece) {
                hash.Update(piece);
                return true;
            })) {
            why = Format("дані пакета '%s' не вдалося прочитати", {package.Name()});
            return std::nullopt;
        }
        sums.payloads.push_back({package.Record.Offset, package.Record.Size, hash.Final(), package.Name()});
    }
    return sums;
}

std::string TrustSignedSet(TORVPackages& set, const MinisignPublicKey& key, PackageSums& list) {
    const auto sums = set.ReadCompanion(kSumsSuffix);
    if (!sums) return "файл .sums поруч із набором не вдалося прочитати";
    const auto signature = set.ReadCompanion(kSumsSignatureSuffix);
    if (!signature) return "підпис файлу .sums не вдалося прочитати";
    // The signature covers the raw text, so it is verified before anything in that text is parsed.
    if (std::string why = MinisignVerify(key, *sums, *signature); !why.empty()) return why;
    std::string why;
    const auto parsed = ParseSums(*sums, why);
    if (!parsed) return why;
    if (parsed->directory != set.DirectoryDigest())
        return "перелік пакетів набору не збігається з підписаним відбитком";
    // Reached only when every check has passed, so a failure leaves list untouched and registers
    // no digests. The version and expiry are passed on in list for the caller to judge.
    set.ExpectPayloadDigests(parsed->payloads);
    list = *parsed;
    return {};
}

}  // namespace orv
