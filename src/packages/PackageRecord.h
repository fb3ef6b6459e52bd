#pragma once
// The package record: the 141-byte directory entry of a package-set file,
// kept in memory byte for byte as it is stored.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// Kind codes of a package.
inline constexpr std::int32_t kKindWizard = 8;
inline constexpr std::int32_t kKindMainExecutable = 10;
inline constexpr std::int32_t kKindDatabase = 20;
inline constexpr std::int32_t kKindLibrary = 60;
inline constexpr std::int32_t kKindPatchLibrary = 70;
inline constexpr std::int32_t kKindStructure = 97;
inline constexpr std::int32_t kKindContentFirst = 98;
inline constexpr std::int32_t kKindContentLast = 99;

inline constexpr std::size_t kPackageRecordSize = 141;
inline constexpr std::size_t kRecordTextSize = 32;

#pragma pack(push, 1)
struct PackageRecord {
    std::int32_t Kind = 0;
    char Name[kRecordTextSize] = {};     // code page 1251, NUL-padded
    char Version[kRecordTextSize] = {};  // comparable version text, NUL-padded
    char Build[kRecordTextSize] = {};    // comparable build text, NUL-padded
    std::uint8_t Compressed = 0;         // 1: the stored payload is a zlib stream
    std::uint8_t Marked = 0;             // 1: written by SaveMarked
    std::uint32_t FileSize = 0;          // size of the file once placed
    std::uint8_t Reserved[27] = {};      // carried unchanged
    std::uint32_t Offset = 0;            // absolute position of the stored payload
    std::int32_t Size = 0;               // length of the stored payload; <= 0: none
};
#pragma pack(pop)

static_assert(sizeof(PackageRecord) == kPackageRecordSize);
// The record is copied to and from the file as it lies in memory, which is
// only right on a little-endian machine (the file's byte order).
static_assert(std::endian::native == std::endian::little);

// A text field of the record as UTF-8: the bytes up to the first NUL, or all
// 32 when there is none.
std::string RecordText(const char (&field)[kRecordTextSize]);
// Fills the field with NUL bytes and copies at most maxChars characters of
// the UTF-8 text into it, converted to code page 1251.
void SetRecordText(char (&field)[kRecordTextSize], std::string_view text, std::size_t maxChars);

}  // namespace orv
