#pragma once
// Helpers of the database tests: a data folder in a temporary environment,
// and the sqlite3 shell as an outside judge of what the engine wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include <memory>

#include "common/TempEnvironment.h"
#include "platform/ChildProcess.h"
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

// The sqlite3 shell found on PATH; empty when there is none.
inline std::filesystem::path Sqlite3Shell() {
    const char* path = std::getenv("PATH");
    for (const std::string& dir : SplitText(path ? path : "", ':', SkipEmpty::Yes)) {
        const auto candidate = std::filesystem::path(dir) / "sqlite3";
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return {};
}

// Runs sql in the sqlite3 shell on file; its output, rows as "a|b" lines.
inline std::string Sqlite3(const std::string& file, const std::string& sql) {
    const auto shell = Sqlite3Shell();
    if (shell.empty()) {
        ADD_FAILURE() << "the sqlite3 shell is not installed (scripts/setup installs it)";
        return {};
    }
    std::vector<std::string> env;
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    platform::ChildProcess child(shell, {"-batch", file, sql}, env);
    const auto code = child.WaitExit();
    EXPECT_EQ(code, 0) << sql << "\n" << child.Stderr();
    return child.Stdout();
}

// Runs sql on the table through the engine. Tables with a case-insensitive
// index need the engine's collation, which the sqlite3 shell lacks, so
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
