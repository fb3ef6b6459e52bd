#pragma once
// Helpers of the database tests: a data folder in a temporary environment,
// and the SQLite library as an outside judge of what the engine wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include <memory>

#include "common/TempEnvironment.h"
#include "database/DatabaseTable.h"
#include "database/DescriptionWriter.h"
#include "util/Cp1251.h"
#include "util/Result.h"
#include "util/StringUtils.h"

namespace orv::test {

// A table check's answer as one value to compare: whether the table ended
// in line with its description, and the text the check answered with.
using CheckAnswer = std::pair<bool, std::string>;
inline CheckAnswer Answer(const Result<std::string>& checked) {
    return checked ? CheckAnswer{true, *checked} : CheckAnswer{false, checked.error().message};
}
inline CheckAnswer Passed(std::string text) {
    return {true, std::move(text)};
}
inline CheckAnswer Failed(std::string text) {
    return {false, std::move(text)};
}

// Runs sql (one statement or more) on file through the SQLite library
// itself, not through the engine's code, as an outside judge of what the
// engine wrote; the output the sqlite3 shell would print: rows as "a|b"
// lines, NULL as nothing.
inline std::string Sqlite3(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closing(db, &sqlite3_close);
    if (opened != SQLITE_OK) {
        ADD_FAILURE() << file << ": " << sqlite3_errmsg(db);
        return {};
    }
    std::string out;
    for (const char* rest = sql.c_str(); *rest;) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, rest, -1, &statement, &rest) != SQLITE_OK) {
            ADD_FAILURE() << sql << "\n" << sqlite3_errmsg(db);
            return out;
        }
        if (!statement) continue;  // blanks or a comment after the last statement
        const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> finalizing(statement, &sqlite3_finalize);
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (i > 0) out += '|';
                const auto* text = sqlite3_column_text(statement, i);
                out.append(text ? reinterpret_cast<const char*>(text) : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
            }
            out += '\n';
        }
        if (step != SQLITE_DONE) {
            ADD_FAILURE() << sql << "\n" << sqlite3_errmsg(db);
            return out;
        }
    }
    return out;
}

// Every table, index and trigger of a file with the SQL that makes it, for
// Sqlite3: what the shell's ".schema" shows.
inline constexpr const char* kSchemaSql = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name";

// Runs sql on the table through the engine. Tables with a case-insensitive
// index need the engine's collation, which the bare library lacks, so
// rows go in this way.
inline void EngineSql(const std::string& folder, const std::string& table, const std::string& sql) {
    DatabaseTable t;
    t.DatabaseName = folder;
    t.TableName = table;
    DatabaseQuery query(t);
    query.SQL = sql;
    query.ExecSQL();
}

enum class Seal { No, Yes };

// A structure description: the packet header of file type 4 around body
// (UTF-8 text of the table elements), sealed unless asked otherwise, as the
// bytes of the file.
inline std::string DescriptionText(const std::string& body, Seal seal = Seal::Yes, const std::string& fileType = "4") {
    const std::string text = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><packet version=\"1\" filetype=\"" +
                             fileType + "\" checksum=\"0\">" + body + "</packet>";
    Result<XmlDocument> loaded = LoadXmlDocument(Utf8ToCp1251(text));
    EXPECT_TRUE(loaded) << loaded.error().message;
    XmlDocument document = loaded.value_or(XmlDocument{});
    if (seal == Seal::Yes) SealDescription(document);
    return XmlText(document);
}

// The clients table of the database tests.
inline const char* kClientsDataset =
    "<dataset Name=\"clients\" ID=\"7\" Version=\"1\">"
    "<field Name=\"Code\" Type=\"ftInteger\" Size=\"0\"/>"
    "<field Name=\"Name\" Type=\"1\" Size=\"40\"/>"
    "<field Name=\"Notes\" Type=\"ftString\" Size=\"200\"/>"
    "<index Name=\"\" FieldNames=\"Code\" Options=\"PU\"/>"
    "<index Name=\"ByName\" FieldNames=\"Name;Code\" Options=\"I\"/>"
    "</dataset>";

class DatabaseTest : public ::testing::Test {
protected:
    TempEnvironment env;
    std::string data = (env.Root() / "data" / "db").string();
    std::string backup = (env.Root() / "data" / "backup").string();

    void SetUp() override { std::filesystem::create_directories(data); }
    std::string TableFile(const std::string& name) const { return data + "/" + name + ".dat"; }
    std::string DescriptionFile(const std::string& bytes) const { return env.WriteFile("data/db/orvana.dbs", bytes); }
};

}  // namespace orv::test
