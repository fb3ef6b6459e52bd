/*
 * Builds a package-set file from a list of source files. WritePackageSet first checks every input
 * and fills in its directory record, then writes the count, the directory and the payloads one
 * after another, and last writes the directory again with the offsets and sizes that WritePayload
 * reported. The inputs, their records and their chosen storage share one index, so packages land
 * in the file in the order given. Problems end the work by exception.
 */
#include "packages/PackageSetWriter.h"

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "util/AtomicFile.h"
#include "packages/Package.h"
#include "platform/FileSystem.h"
#include "util/Cp1251.h"
#include "util/StringUtils.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// Bounds the memory used per payload, whatever the length of the file.
constexpr std::size_t kPieceSize = 256 * 1024;

[[noreturn]] void Fail(const PackageInput& input, const std::string& why) {
    throw std::runtime_error(Format("Package '%s': %s", {input.Name, why}));
}

// Copies or compresses the source into out; returns the stored length and
// the file's own length.
std::pair<std::uint64_t, std::uint64_t> WritePayload(const PackageInput& input, Storage store, std::ostream& out) {
    std::ifstream in(platform::Utf8Path(input.SourcePath), std::ios::binary);
    if (!in.is_open()) Fail(input, Format("cannot open %s", {input.SourcePath}));
    std::string piece(kPieceSize, '\0');
    std::string packed(kPieceSize, '\0');
    std::uint64_t stored = 0, original = 0;
    z_stream zs{};
    const bool compress = store == Storage::Compressed;
    if (compress && deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) Fail(input, "cannot start compression");
    // Ends the deflate state on every way out, also when Fail throws in the middle of a payload.
    // It is set up only after deflateInit succeeded, and holds null for a payload stored as it is.
    struct End {
        z_stream* zs;
        ~End() {
            if (zs) deflateEnd(zs);
        }
    } end{compress ? &zs : nullptr};
    bool last = false;
    // Only a read that comes up short sets eof. A file of exactly 262144 bytes therefore takes a
    // second pass with got = 0, which still has to run deflate with Z_FINISH to close the stream.
    while (!last) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        // Tests bad() and not fail(), because the short read at the end of the file sets failbit
        // as well.
        if (in.bad()) Fail(input, Format("cannot read %s", {input.SourcePath}));
        last = in.eof();
        original += got;
        if (!compress) {
            out.write(piece.data(), static_cast<std::streamsize>(got));
            stored += got;
            continue;
        }
        zs.next_in = reinterpret_cast<Bytef*>(piece.data());
        zs.avail_in = static_cast<uInt>(got);
        int rc;
        // A full output buffer can mean that deflate holds more, so it is called again until room
        // is left over. On the last piece it must also reach Z_STREAM_END, or the stream would
        // lack its end.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(packed.data());
            zs.avail_out = static_cast<uInt>(packed.size());
            rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            const std::size_t produced = packed.size() - zs.avail_out;
            out.write(packed.data(), static_cast<std::streamsize>(produced));
            stored += produced;
        } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
    }
    // A failed stream stays failed and ignores later writes, so one test after the loop covers
    // them all.
    if (!out) Fail(input, "cannot write the package set");
    return {stored, original};
}

}  // namespace

void WritePackageSet(const std::string& path, const std::vector<PackageInput>& packages) {
    std::vector<PackageRecord> directory(packages.size());
    std::vector<Storage> stores(packages.size());
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const PackageInput& input = packages[i];
        if (!PackageRelativePath(input.Name)) Fail(input, "the name would leave its folder");
        if (TakesWizardName(input.Name)) Fail(input, "the name is one the wizard keeps for its own files");
        // Measured in CP1251, one byte a character: 20 Cyrillic letters are 40 bytes in UTF-8 but
        // count as 20 here.
        if (Utf8ToCp1251(input.Name).size() > kRecordTextSize - 1) Fail(input, "the name is longer than 31 characters");
        if (HasForbiddenNameCharacter(input.Name)) Fail(input, "the name holds a character that no file name may hold");
        if (input.Version.Version.size() >= kRecordTextSize || input.Version.Build.size() >= kRecordTextSize)
            Fail(input, "the version has too many parts");
        if (!fs::is_regular_file(platform::Utf8Path(input.SourcePath)))
            Fail(input, Format("no file %s", {input.SourcePath}));
        PackageRecord& r = directory[i];
        // May be changed below; from here on stores[i], not input.Store, decides how the payload
        // is written, so that it agrees with the Compressed flag.
        stores[i] = input.Store;
        r.Kind = input.Kind;
        SetRecordText(r.Name, input.Name, kRecordTextSize - 1);
        SetRecordText(r.Version, input.Version.Version, kRecordTextSize - 1);
        SetRecordText(r.Build, input.Version.Build, kRecordTextSize - 1);
        // A stored payload of 0 bytes would read as "no payload" and never be
        // placed; the zlib stream of an empty file is not empty.
        if (input.Store == Storage::Stored && fs::file_size(platform::Utf8Path(input.SourcePath)) == 0)
            stores[i] = Storage::Compressed;
        r.Compressed = stores[i] == Storage::Compressed ? 1 : 0;
    }
    WriteFileReplacing(path, [&](std::ostream& out) {
        const auto count = static_cast<std::int32_t>(directory.size());
        out.write(reinterpret_cast<const char*>(&count), 4);
        const auto directoryBytes = static_cast<std::streamsize>(directory.size() * kPackageRecordSize);
        // The directory is written again once the payloads' places are known.
        out.write(reinterpret_cast<const char*>(directory.data()), directoryBytes);
        // Payloads follow the directory without gaps: if the first starts at P and stores 100
        // bytes, the second starts at P + 100.
        std::uint64_t position = 4 + directory.size() * kPackageRecordSize;
        for (std::size_t i = 0; i < packages.size(); ++i) {
            const auto [stored, original] = WritePayload(packages[i], stores[i], out);
            // Tested before the narrowing casts below, which would otherwise wrap silently. Size
            // is signed, so a stored payload ends at 2 GiB - 1, while Offset and FileSize reach 4
            // GiB - 1. Only a payload's start is held to the offset limit, not its end.
            if (position > std::numeric_limits<std::uint32_t>::max() ||
                stored > std::numeric_limits<std::int32_t>::max() ||
                original > std::numeric_limits<std::uint32_t>::max())
                Fail(packages[i], "the package set would exceed the format's 32-bit sizes");
            directory[i].Offset = static_cast<std::uint32_t>(position);
            directory[i].Size = static_cast<std::int32_t>(stored);
            directory[i].FileSize = static_cast<std::uint32_t>(original);
            position += stored;
        }
        // Skips the 4-byte count, which is already right; the directory has kept its length, so
        // the payloads behind it are untouched.
        out.seekp(4);
        out.write(reinterpret_cast<const char*>(directory.data()), directoryBytes);
        if (!out) throw std::runtime_error(Format("Cannot write file %s", {path}));
        return true;
    });
}

}  // namespace orv
