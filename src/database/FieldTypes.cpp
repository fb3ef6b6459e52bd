/*
 * Maps field type codes to names and to SQLite column declarations, and back. ColumnType writes
 * code and size into the declared type, and ReadColumnType takes them out again, so a field's
 * exact type survives in the table's own schema. Declarations without that pair fall back to a
 * guess from their wording. ConversionChanged stands apart: it builds SQL that detects values a
 * type change would alter.
 */
#include "database/FieldTypes.h"

#include <array>
#include <charconv>

#include "database/DatabaseTable.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

// The position is the stored code, so inserting or reordering names would change the meaning of
// existing columns; a new name goes at the end, with kFieldTypeCount raised.
constexpr std::array<const char*, kFieldTypeCount> kFieldTypeNames = {
    "ftUnknown",     "ftString",    "ftSmallint",  "ftInteger",       "ftWord",     "ftBoolean",      "ftFloat",
    "ftCurrency",    "ftBCD",       "ftDate",      "ftTime",          "ftDateTime", "ftBytes",        "ftVarBytes",
    "ftAutoInc",     "ftBlob",      "ftMemo",      "ftGraphic",       "ftFmtMemo",  "ftParadoxOle",   "ftDBaseOle",
    "ftTypedBinary", "ftCursor",    "ftFixedChar", "ftWideString",    "ftLargeint", "ftADT",          "ftArray",
    "ftReference",   "ftDataSet",   "ftOraBlob",   "ftOraClob",       "ftVariant",  "ftInterface",    "ftIDispatch",
    "ftGuid",        "ftTimeStamp", "ftFMTBcd",    "ftFixedWideChar", "ftWideMemo", "ftOraTimeStamp", "ftOraInterval"};

// Reads leading digits only and stays 0 when there are none or the number overflows: "12x" gives
// 12, "x" gives 0.
int ParseInt(std::string_view text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

const char* FieldTypeName(std::uint8_t code) {
    return code < kFieldTypeCount ? kFieldTypeNames[code] : "";
}

std::optional<std::uint8_t> FieldTypeByName(std::string_view name) {
    for (std::size_t i = 0; i < kFieldTypeNames.size(); ++i)
        if (SameText(kFieldTypeNames[i], name)) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

const char* StorageClass(std::uint8_t code) {
    switch (code) {
        case 1:
        case 9:
        case 10:
        case 11:
        case 16:
        case 18:
        case 23:
        case 24:
        case 31:
        case 35:
        case 36:
        case 38:
        case 39:
        case 40:
        case 41: return "TEXT";
        case 2:
        case 3:
        case 4:
        case 5:
        case 14:
        case 25: return "INTEGER";
        case 6:
        case 7:
        case 8:
        case 37: return "REAL";
        default: return "BLOB";
    }
}

// Type 1 with size 20 gives "TEXT(1,20)". The range check comes first because StorageClass would
// answer BLOB for an unknown code.
std::string ColumnType(const FieldDef& def) {
    if (def.DataType >= kFieldTypeCount)
        throw EDatabaseError("field '" + def.Name + "' has the unknown type " + std::to_string(def.DataType));
    return std::string(StorageClass(def.DataType)) + "(" + std::to_string(def.DataType) + "," +
           std::to_string(def.Size) + ")";
}

std::pair<std::uint8_t, std::int32_t> ReadColumnType(const std::string& declared) {
    const std::size_t open = declared.find('(');
    // Each search starts where the last one ended. A failed search passes npos on, so the later
    // ones fail too and "VARCHAR(20)", which has no comma, reaches the fallback below.
    const std::size_t comma = declared.find(',', open);
    const std::size_t close = declared.find(')', comma);
    if (open != std::string::npos && comma != std::string::npos && close != std::string::npos) {
        const std::string code = Trim(std::string_view(declared).substr(open + 1, comma - open - 1));
        const std::string size = Trim(std::string_view(declared).substr(comma + 1, close - comma - 1));
        return {static_cast<std::uint8_t>(ParseInt(code)), ParseInt(size)};
    }
    // The tests run in the order of SQLite's own affinity rules, where INT wins over the rest;
    // "VARCHAR(20)" matches CHAR and reads as a memo of size 0.
    const std::string upper = UpperCase(declared);
    if (upper.find("INT") != std::string::npos) return {3, 0};
    if (upper.find("CHAR") != std::string::npos || upper.find("TEXT") != std::string::npos ||
        upper.find("CLOB") != std::string::npos)
        return {kFtMemo, 0};
    if (upper.find("REAL") != std::string::npos || upper.find("FLOA") != std::string::npos ||
        upper.find("DOUB") != std::string::npos)
        return {6, 0};
    return {15, 0};
}

// Both arguments are pasted in as SQL, so names must arrive already quoted. Text '12a' converted
// to the integer 12 comes back as '12', which differs, giving 1. IS NOT is used because a plain <>
// yields NULL when either side is NULL; here NULL that stays NULL gives 0.
std::string ConversionChanged(const std::string& old, const std::string& converted) {
    return "(CASE typeof(" + old + ") WHEN 'integer' THEN CAST(" + converted + " AS INTEGER) WHEN 'real' THEN CAST(" +
           converted + " AS REAL) WHEN 'text' THEN CAST(" + converted + " AS TEXT) ELSE CAST(" + converted +
           " AS BLOB) END IS NOT " + old + ")";
}

}  // namespace orv
