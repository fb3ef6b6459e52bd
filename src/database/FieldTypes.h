#pragma once
// The field data types of the database layer, and the SQLite column types
// that keep them: a column's declared type "CLASS(code,size)" holds a
// field's type code and size, and its storage class gives the column the
// affinity that suits the type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orv {

// The field data types of the database layer, by their code (the position
// in this list); descriptions name them either way.
inline constexpr int kFieldTypeCount = 42;
const char* FieldTypeName(std::uint8_t code);                        // "" for codes beyond the list
std::optional<std::uint8_t> FieldTypeByName(std::string_view name);  // ignoring case
inline constexpr std::uint8_t kFtString = 1;
inline constexpr std::uint8_t kFtMemo = 16;

struct FieldDef;

// The SQLite storage class that suits a field type: the declared type of a
// column starts with it, so its affinity is that class.
const char* StorageClass(std::uint8_t code);
// The declared type of the field's column; EDatabaseError for a type code
// beyond the list.
std::string ColumnType(const FieldDef& def);
// The type code and size that a column's declared type "CLASS(code,size)"
// keeps; a column made by some other program gets the type its affinity
// suggests.
std::pair<std::uint8_t, std::int32_t> ReadColumnType(const std::string& declared);
// An SQL expression that is 1 when converting the column `old` into
// `converted` changes its value: the converted value, taken back to the
// storage class the old value had, is not the old value.
std::string ConversionChanged(const std::string& old, const std::string& converted);

}  // namespace orv
