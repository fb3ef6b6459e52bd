/*
 * Runs the table checker against real table files in a temporary data folder and judges the
 * outcome through the bare SQLite library. The pattern is a pair of calls: TestTable compares a
 * table with its description and answers a number, and RepairTable is given that number and brings
 * the table in line. Descriptions are built as structs in the first half and loaded from a sealed
 * description file in the second, where CheckTable does both steps and answers with a text. The
 * failure cases matter most: after a refused or interrupted repair the table must still hold its
 * old rows, schema and version.
 */
#include "database/TableChecker.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/DatabaseFixtures.h"
#include "database/HeldTable.h"
#include "util/FileCtrlUtils.h"

namespace orv {
namespace {

// The same table as test::kClientsDataset, built by hand so that a test can change one detail of
// its own copy. Types are plain numbers here: 3 becomes a column INTEGER(3,0) and 1 with size 200
// becomes TEXT(1,200).
TableDescription Clients() {
    TableDescription d;
    d.Name = "clients";
    d.Version = 1;
    d.Fields = std::vector<FieldDescription>{{"Code", 3, 0}, {"Name", 1, 40}, {"Notes", 1, 200}};
    d.Indexes = {{"", "Code", "PU"}, {"ByName", "Name;Code", "I"}};
    return d;
}

// Holds one checker per test, bound to the test's own data folder. The tests share the helpers
// below, which work on a table named clients, so a table of another name has to be read through
// test::Sqlite3 directly.
class CheckTableTest : public test::DatabaseTest {
protected:
    TableChecker checker{"UA"};

    void SetUp() override {
        DatabaseTest::SetUp();
        checker.SetDatabaseFolder(data);
    }

    // Creates the table as the description says and fills in three rows.
    void MakeTable(const TableDescription& d) {
        // A missing table is verdict 1, and handing that 1 to RepairTable creates it. The file
        // must therefore not exist beforehand; tests that make the table again remove it first.
        ASSERT_EQ(checker.TestTable(d.Name, d), 1);
        ASSERT_EQ(checker.RepairTable(d, 1), 0);
        // The insert names clients and its columns outright, so d must keep that name and the
        // fields Code, Name and Notes. Naming the columns lets d carry further fields, which stay
        // NULL. The NULL in row 2 is there for the repairs to preserve.
        test::EngineSql(data, d.Name,
                        "INSERT INTO clients (Code, Name, Notes) VALUES (1, 'Петренко', 'перший'), (2, 'Smith', NULL),"
                        " (3, 'Іваненко', 'третій')");
    }
    // Repairs the clients table, in line with its description but for the
    // version, with that backup folder; the result of the repair.
    int RepairToVersion(std::uint16_t version, const std::string& backupFolder) {
        checker.BackupFolder = backupFolder;
        TableDescription d = Clients();
        d.Version = version;
        // The verdict is 0 although the version differs, since TestTable does not count the
        // version as a difference; only the repair acts on it. EXPECT is used because an ASSERT
        // cannot stand in a function that returns a value.
        EXPECT_EQ(checker.TestTable("clients", d), 0);
        return checker.RepairTable(d, 0);
    }
    std::string Sql(const std::string& sql) { return test::Sqlite3(TableFile("clients"), sql); }
    std::string Snapshot() {
        // Schema, rows in rowid order, version and the engine's own index records in one string,
        // so a single comparison shows whether a failed repair left a trace in any of them.
        return Sql(test::kSchemaSql) + Sql("SELECT * FROM clients ORDER BY rowid") + Sql("PRAGMA user_version") +
               Sql("SELECT * FROM orv_indexes");
    }
};

TEST_F(CheckTableTest, TestTableVerdicts) {
    MakeTable(Clients());
    const struct {
        const char* what;
        std::function<void(TableDescription&)> change;
        // The number TestTable must answer for the changed description. The table itself stays the
        // same throughout, as nothing here repairs it.
        int verdict;
    } cases[] = {
        {"in line", [](TableDescription&) {}, 0},
        {"names in another case", [](TableDescription& d) { (*d.Fields)[1].Name = "NAME"; }, 0},
        {"table missing", [](TableDescription& d) { d.Name = "orders"; }, 1},
        {"field missing",
         [](TableDescription& d) {
             d.Fields->push_back({"Phone", 1, 20});
         },
         2},
        {"other type", [](TableDescription& d) { (*d.Fields)[2].Type = 16; }, 3},
        {"other size", [](TableDescription& d) { (*d.Fields)[1].Size = 60; }, 4},
        {"no fields", [](TableDescription& d) { d.Fields.reset(); }, 6},
        {"empty name", [](TableDescription& d) { d.Name.clear(); }, 7},
        {"index served by a longer one",
         [](TableDescription& d) {
             d.Indexes.push_back({"x", "name", ""});
         },
         0},
        {"no index over the fields",
         [](TableDescription& d) {
             // Notes is not the leading field of an existing index, so nothing serves this one and
             // the verdict is 9.
             d.Indexes.push_back({"x", "Notes", ""});
         },
         9},
        {"type name unknown", [](TableDescription& d) { (*d.Fields)[0].Type = 255; }, 3},
    };
    for (const auto& c : cases) {
        // A fresh description for each case, so that the changes do not add up. The changed name
        // is also the one passed to TestTable, which is how the missing table and the empty name
        // come about.
        TableDescription d = Clients();
        c.change(d);
        EXPECT_EQ(checker.TestTable(d.Name, d), c.verdict) << c.what;
    }
    // Without a database folder the answer is 5, even for a description that is otherwise in
    // order.
    TableChecker noFolder("UA");
    EXPECT_EQ(noFolder.TestTable("clients", Clients()), 5);
}

TEST_F(CheckTableTest, DescendingIndexDoesNotServeAnAscendingOne) {
    TableDescription d = Clients();
    d.Fields->push_back({"Date", 9, 0});
    // Both indexes start with Code, but only the first is ascending. CODE;NAME is the beginning of
    // code;name;date and is served by it. CODE;NOTES matches only the descending index, so asking
    // for it ascending gives 9.
    d.Indexes = {{"long", "code;name;date", ""}, {"down", "CODE;NOTES", "D"}};
    MakeTable(d);
    TableDescription wanted = d;
    wanted.Indexes = {{"x", "CODE;NAME", ""}};
    EXPECT_EQ(checker.TestTable("clients", wanted), 0);
    wanted.Indexes = {{"x", "CODE;NOTES", ""}};
    EXPECT_EQ(checker.TestTable("clients", wanted), 9);
}

// A table made for a descending index gets one, and that index is what
// the check looks for: the table is in line right after it was made.
TEST_F(CheckTableTest, TableMadeWithADescendingIndexChecksInLine) {
    int made = 0;
    for (const char* letters : {"D", "d", "ID", "UD"}) {
        TableDescription d = Clients();
        // A new name for each round, down1 to down4, so that the table is missing each time and
        // the first verdict is 1.
        d.Name = "down" + std::to_string(++made);
        d.Indexes = {{"ByName", "Name;Code", letters}};
        EXPECT_EQ(checker.TestTable(d.Name, d), 1) << letters;
        EXPECT_EQ(checker.RepairTable(d, 1), 0) << letters;
        EXPECT_EQ(checker.TestTable(d.Name, d), 0) << letters;
        // An ascending index over the same fields is still missing.
        TableDescription ascending = d;
        ascending.Indexes = {{"ByName", "Name;Code", ""}};
        EXPECT_EQ(checker.TestTable(d.Name, ascending), 9) << letters;
    }
}

TEST_F(CheckTableTest, DamagedOrLockedTableIsVerdictEight) {
    // The stream is a temporary that is closed at the end of this statement, so the bytes are in
    // the file before the check opens it.
    std::ofstream(TableFile("clients"), std::ios::binary) << "not a table at all";
    EXPECT_EQ(checker.TestTable("clients", Clients()), 8);
    // MakeTable expects a missing table, so the damaged file has to go first.
    std::filesystem::remove(TableFile("clients"));

    MakeTable(Clients());
    auto holder = test::HoldExclusively(TableFile("clients"));
    EXPECT_EQ(checker.TestTable("clients", Clients()), 8);
    // Once the lock is released the same table is in line again, which shows that the 8 came from
    // the lock alone and that the check did not alter the table.
    holder->Finish();
    EXPECT_EQ(checker.TestTable("clients", Clients()), 0);
}

TEST_F(CheckTableTest, RepairOfATableInLineBacksUpReindexesAndStamps) {
    MakeTable(Clients());
    EXPECT_EQ(RepairToVersion(3, backup), 0);
    EXPECT_EQ(Sql("PRAGMA user_version"), "3\n");
    EXPECT_EQ(Sql("SELECT Code, Notes FROM clients ORDER BY rowid"), "1|перший\n2|\n3|третій\n");
    // The blank first line is the index with the empty name, the one over Code; it sorts before
    // ByName. Both indexes must still be there after the reindexing.
    EXPECT_EQ(Sql("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"), "\nByName\n");
    // The copy was made and removed again; the folder itself stays for the pass to tidy.
    EXPECT_TRUE(DirectoryExists(backup));
    EXPECT_TRUE(std::filesystem::is_empty(backup));
}

// A backup copy made into the database folder itself would replace the
// table with the copy and then delete it as the copy: the repair must fail
// and leave the table with its rows, whichever name the folder goes by.
TEST_F(CheckTableTest, BackupFolderThatIsTheDatabaseFolderNeverCostsTheTable) {
    const std::string link = (env.Root() / "data" / "link").string();
    // Different spellings of one folder: data ends in db, so data/../db leads back to it. A plain
    // comparison of the strings would catch only the first.
    std::vector<std::string> folders = {data, data + "/", data + "/../db"};
    // Where the system makes no link (Windows, for most users), the name
    // through a link is left out.
    std::error_code noLink;
    std::filesystem::create_directory_symlink(data, link, noLink);
    if (!noLink) folders.push_back(link);
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        // Nothing is there to remove in the first round, which is no error; later rounds clear
        // away the table of the round before, so that MakeTable starts from a missing one.
        std::filesystem::remove(TableFile("clients"));
        MakeTable(Clients());
        // The repair was given verdict 0, so this 3 is its own answer for a failure and not the
        // verdict handed back.
        EXPECT_EQ(RepairToVersion(2, folder), 3);
        EXPECT_EQ(Sql("SELECT count(*) FROM clients"), "3\n");
        EXPECT_EQ(Sql("PRAGMA user_version"), "1\n") << "the table is left as it was";
    }
}

TEST_F(CheckTableTest, StringBecomingMemoKeepsItsValuesUnderTheLowerCaseName) {
    MakeTable(Clients());
    TableDescription d = Clients();
    (*d.Fields)[1].Type = kFtMemo;  // Name, which an index uses
    (*d.Fields)[1].Size = 0;
    d.Fields->push_back({"Added", 3, 0});
    // Added is missing as well, which alone would be verdict 2, but the changed type of Name
    // decides the answer. The repair for 3 then does both: it converts Name and adds the missing
    // field.
    ASSERT_EQ(checker.TestTable("clients", d), 3);
    EXPECT_EQ(checker.RepairTable(d, 3), 0);
    // The memo follows the table's other fields, as a field added under the
    // lower-cased name does; no temporary field is left.
    EXPECT_EQ(Sql("SELECT name, type FROM pragma_table_info('clients')"),
              "Code|INTEGER(3,0)\nNotes|TEXT(1,200)\nname|TEXT(16,0)\nadded|INTEGER(3,0)\n");
    EXPECT_EQ(Sql("SELECT Code, name FROM clients ORDER BY rowid"), "1|Петренко\n2|Smith\n3|Іваненко\n");
    // Verdict 0 also requires an index that serves Name;Code, so the index over the converted
    // field must have been made again.
    EXPECT_EQ(checker.TestTable("clients", d), 0);
}

// A field type change converts the values. One that changes any of them
// keeps the copy of the table as it was, under a name the next copy does
// not take, and says how many; without a copy it is not made at all.
TEST_F(CheckTableTest, TypeChangeThatChangesValuesKeepsTheCopyOrIsNotMade) {
    const struct {
        const char* what;
        std::uint8_t from, to;
        const char* values;  // SQL rows
        // How many values the conversion alters. In the first case 'abc', '12,5' and ' 7' count,
        // while '12' and NULL do not: 3. Of the reals only 3.7 loses something. As text to real,
        // '1e2' counts along with 'x', although it can be read as a number.
        std::int64_t changed;
    } cases[] = {
        {"text to integer", 1, 3, "('abc'), ('12,5'), ('12'), (NULL), (' 7')", 3},
        {"real to integer", 6, 3, "(3.7), (3.0), (-2)", 1},
        {"text to real", 1, 6, "('3.5'), ('x'), ('1e2')", 2},
        {"integer to text", 3, 1, "(5), (-7), (NULL)", 0},
        {"string to memo", 1, 16, "('a'), ('б')", 0},
    };
    for (const auto& c : cases) {
        for (const bool withBackup : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (withBackup ? ", with a backup folder" : ", without one"));
            // Both folders are emptied so that the kept copy is named t.1.dat in every round. Only
            // data is made again here; the backup folder is left for the repair to create.
            std::filesystem::remove_all(data);
            std::filesystem::remove_all(backup);
            std::filesystem::create_directories(data);
            TableDescription d;
            d.Name = "t";
            d.Fields = std::vector<FieldDescription>{{"v", c.from, 20}};
            ASSERT_EQ(checker.TestTable("t", d), 1);
            ASSERT_EQ(checker.RepairTable(d, 1), 0);
            test::EngineSql(data, "t", std::string("INSERT INTO t VALUES ") + c.values);
            // quote() writes text in quotes and NULL as a word, so '12' and 12 differ in the
            // comparison. Printed plainly they would look the same and a conversion could go
            // unnoticed.
            const std::string before = test::Sqlite3(TableFile("t"), "SELECT quote(v) FROM t ORDER BY rowid");

            checker.BackupFolder = withBackup ? backup : "";
            (*d.Fields)[0].Type = c.to;
            ASSERT_EQ(checker.TestTable("t", d), 3);
            const int result = checker.RepairTable(d, 3);
            // The count is available after a refused repair too, so the caller can say how many
            // values stood in the way.
            EXPECT_EQ(checker.ChangedValues(), c.changed);
            if (c.changed > 0 && !withBackup) {
                EXPECT_EQ(result, 3);
                EXPECT_EQ(checker.KeptCopy(), "");
                EXPECT_EQ(checker.TestTable("t", d), 3) << "the field keeps its type";
                EXPECT_EQ(test::Sqlite3(TableFile("t"), "SELECT quote(v) FROM t ORDER BY rowid"), before);
                continue;
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(checker.TestTable("t", d), 0);
            if (c.changed == 0) {
                EXPECT_EQ(checker.KeptCopy(), "");
                // The order of the two conditions matters: without a backup folder in use none
                // exists on disk, and is_empty would throw on it.
                EXPECT_TRUE(!withBackup || std::filesystem::is_empty(backup)) << "the copy is not kept";
                continue;
            }
            EXPECT_EQ(checker.KeptCopy(), test::Native(backup + "/t.1.dat"));
            EXPECT_EQ(test::Sqlite3(checker.KeptCopy(), "SELECT quote(v) FROM t ORDER BY rowid"), before);
            // The next repair's copy neither takes nor leaves a file of that name.
            ASSERT_EQ(checker.RepairTable(d, 0), 0);
            EXPECT_EQ(test::Sqlite3(backup + "/t.1.dat", "SELECT quote(v) FROM t ORDER BY rowid"), before);
            EXPECT_FALSE(FileExists(backup + "/t.dat"));
        }
    }
}

TEST_F(CheckTableTest, VersionChangeOnlyReindexesAndStampsFieldsFollowInTheNextPass) {
    MakeTable(Clients());
    TableDescription d = Clients();
    // The table was made with version 1, so this description differs in both version and fields.
    // The first repair only stamps version 2, and the check still answers 2 for the missing field.
    // With the versions equal, the second repair adds it, under the lower-cased name phone.
    d.Version = 2;
    d.Fields->push_back({"Phone", 1, 20});
    ASSERT_EQ(checker.TestTable("clients", d), 2);
    EXPECT_EQ(checker.RepairTable(d, 2), 0);
    EXPECT_EQ(Sql("PRAGMA user_version"), "2\n");
    EXPECT_EQ(checker.TestTable("clients", d), 2);
    EXPECT_EQ(checker.RepairTable(d, 2), 0);
    EXPECT_EQ(Sql("SELECT group_concat(name) FROM pragma_table_info('clients')"), "Code,Name,Notes,phone\n");
    EXPECT_EQ(checker.TestTable("clients", d), 0);
}

// A restructuring that fails at its very last step, the end of its last
// alteration, must leave the table as it was: with a backup copy the copy
// comes back; without one the repair's transaction is undone.
TEST_F(CheckTableTest, RestructuringFailingAtItsLastStepLeavesTheTableAsBefore) {
    TableDescription d = Clients();
    (*d.Fields)[2].Type = kFtMemo;
    d.Fields->push_back({"Added", 3, 0});

    // Count the alterations of a run that succeeds, on a twin table.
    int alterations = 0;
    {
        // A folder of its own, because the twin has the same table name and would otherwise be the
        // same file.
        const std::string twin = (env.Root() / "data" / "twin").string();
        std::filesystem::create_directories(twin);
        TableChecker counter("UA");
        counter.SetDatabaseFolder(twin);
        // An alteration counts as finished when it reports 100 percent; the comparison adds 1 then
        // and 0 for other reports.
        counter.OnAlterProgress = [&](int percent) { alterations += percent == 100; };
        ASSERT_EQ(counter.TestTable("clients", Clients()), 1);
        ASSERT_EQ(counter.RepairTable(Clients(), 1), 0);
        ASSERT_EQ(counter.TestTable("clients", d), 3);
        // Creating the table may have reported progress too. Only the alterations of the
        // restructuring below are to be counted.
        alterations = 0;
        ASSERT_EQ(counter.RepairTable(d, 3), 0);
    }
    // With a count of zero the condition for the forced error below could not be met, and the test
    // would not reach the failure it is about.
    ASSERT_GE(alterations, 1);

    for (const bool withBackup : {true, false}) {
        SCOPED_TRACE(withBackup ? "with a backup copy" : "without a backup copy");
        std::filesystem::remove(TableFile("clients"));
        TableChecker failing("UA");
        failing.SetDatabaseFolder(data);
        failing.BackupFolder = withBackup ? backup : "";
        int seen = 0;
        // The error is thrown out of the progress callback at the end of the last alteration. For
        // example, with a count of 3 the first two pass and the third throws. The number comes
        // from the twin, so a restructuring must take the same number of alterations with rows and
        // with a backup copy as without.
        failing.OnAlterProgress = [&](int percent) {
            if (percent == 100 && ++seen == alterations) throw EDatabaseError("forced");
        };
        ASSERT_EQ(failing.TestTable("clients", Clients()), 1);
        ASSERT_EQ(failing.RepairTable(Clients(), 1), 0);
        test::EngineSql(data, "clients", "INSERT INTO clients VALUES (1, 'Петренко', 'перший'), (2, 'Smith', NULL)");
        const std::string before = Snapshot();
        ASSERT_EQ(failing.TestTable("clients", d), 3);
        // Starts the count at the restructuring, just as the count on the twin did; otherwise
        // progress reported while the table was created would move the error to an earlier step.
        seen = 0;
        // The exception does not leave RepairTable: it comes back as the failure result 3, and by
        // then the old state must already be restored.
        EXPECT_EQ(failing.RepairTable(d, 3), 3);
        EXPECT_EQ(Snapshot(), before);
        if (withBackup) {
            EXPECT_TRUE(std::filesystem::is_empty(backup)) << "the copy is gone once it was put back";
        }
    }
}

// Letters count in either case and unknown ones, such as x, are passed over. Options add up, but
// there is only one compression, so the last letter decides: FB gives DuplicateByte and BF gives
// Full.
TEST_F(CheckTableTest, OptionLetters) {
    const struct {
        const char* letters;
        IndexOptions options;
        IndexCompression compression;
    } cases[] = {
        {"pu", {.Primary = true, .Unique = true}, IndexCompression::None},
        {"FB", {}, IndexCompression::DuplicateByte},
        {"x", {}, IndexCompression::None},
        {"dIt", {.Descending = true, .CaseInsensitive = true}, IndexCompression::TrailingByte},
        {"BF", {}, IndexCompression::Full},
    };
    for (const auto& c : cases) {
        const auto [options, compression] = IndexOptionsFromLetters(c.letters);
        EXPECT_EQ(options, c.options) << c.letters;
        EXPECT_EQ(compression, c.compression) << c.letters;
    }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Covers the way by the description file: the checker loads its descriptions from disk, and the
// tests compare texts instead of numbers. The dataset orders has an index but no fields on
// purpose, as a table that is listed yet has no usable structure.
class CheckTableMessagesTest : public test::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        description = DescriptionFile(test::DescriptionText(std::string(test::kClientsDataset) +
                                                            "<dataset Name=\"orders\" Version=\"1\"><index Name=\"i\" "
                                                            "FieldNames=\"a\"/></dataset>"));
    }
    // Where SetUp wrote the description; Checker hands it to the checkers it makes.
    std::string description;

    // Makes a checker ready for use: the description file has to be set before LoadDescription
    // reads it. The language picks the catalogue of messages. Checkers made in one test share the
    // data folder, so a later one finds the tables an earlier one created.
    std::unique_ptr<TableChecker> Checker(const std::string& language) {
        auto checker = std::make_unique<TableChecker>(language);
        checker->SetDescriptionFile(description);
        checker->SetDatabaseFolder(data);
        const Result<void> loaded = checker->LoadDescription();
        EXPECT_TRUE(loaded) << loaded.error().message;
        return checker;
    }
};

TEST_F(CheckTableMessagesTest, OutcomesOfCheckTable) {
    auto checker = Checker("UA");
    std::vector<std::string> reported;
    // Despite its name the callback also receives the texts of a repair that went well, so the
    // list holds the whole course of a check, with the final answer last.
    checker->OnError = [&](TableChecker&, const std::string& text) { reported.push_back(text); };
    const std::string clients = TableFile("clients");

    // A missing table is created; one in line is still repaired and passes.
    EXPECT_EQ(test::Answer(checker->CheckTable(clients, Repair::Yes)),
              test::Passed("Структуру таблиці бази даних '" + clients + "' відновлено"));
    EXPECT_EQ(reported.front(), "Таблиця бази даних '" + clients + "' відсутня. Її буде створено");
    EXPECT_EQ(reported.back(), "Структуру таблиці бази даних '" + clients + "' відновлено");
    EXPECT_EQ(test::Answer(checker->CheckTable(clients, Repair::No)),
              test::Passed("Структура таблиці бази даних '" + clients + "' відповідає опису"));

    // A name the description does not list is refused as no table at all, whereas orders, listed
    // without fields, is refused for lacking a structure. Repair::Yes creates neither.
    const std::string unknown = TableFile("unknown");
    EXPECT_EQ(test::Answer(checker->CheckTable(unknown, Repair::Yes)),
              test::Failed("Файл '" + unknown + "' не є таблицею бази даних"));
    EXPECT_EQ(test::Answer(checker->CheckTable(TableFile("orders"), Repair::Yes)),
              test::Failed("Відсутній опис структури таблиці бази даних '" + TableFile("orders") + "'"));

    std::filesystem::remove(clients);
    std::ofstream(clients) << "damaged";
    // Damage is not repaired even with Repair::Yes: the check fails and says so, and does not put
    // a new empty table in place of the file.
    const auto damaged = test::Answer(checker->CheckTable(clients, Repair::Yes));
    EXPECT_EQ(damaged, test::Failed("Таблиця бази даних '" + clients + "' пошкоджена або доступ до неї заблоковано"));
    EXPECT_EQ(reported.back(), damaged.second) << "a failure is told as well";
}

TEST_F(CheckTableMessagesTest, CataloguesAndTheirFallbacks) {
    auto ua = Checker("UA");
    // Both test03 texts begin with the Latin capital C.
    EXPECT_EQ(ua->GetMessage("TEST03").substr(0, 1), "C");
    EXPECT_EQ(ua->GetMessage("test03").substr(1), "труктуру таблиці бази даних '%s' необхідно змінити (тип поля)");
    EXPECT_EQ(ua->GetMessage("nokey"), "Помилка тестування '%s'");

    auto ru = Checker("RU");
    // The first check in this test, so the table is missing and gets created; hence the text about
    // a restored structure.
    EXPECT_EQ(test::Answer(ru->CheckTable(TableFile("clients"), Repair::Yes)),
              test::Passed("Структура таблицы базы данных '" + TableFile("clients") + "' восстановлена"));
    EXPECT_EQ(ru->GetMessage("test00"), "Структура таблицы базы даних '%s' соответствует описанию");
    EXPECT_EQ(ru->GetMessage("test03").substr(0, 1), "C");
    EXPECT_EQ(ru->GetMessage("nokey"), "Oшибка тестирования '%s'");

    // There is no catalogue for EN, so each lookup ends at the general fallback text. The check
    // itself still passes, which is why callers must go by the flag and not by the wording.
    auto none = Checker("EN");
    const auto [passed, text] = test::Answer(none->CheckTable(TableFile("clients"), Repair::Yes));
    EXPECT_TRUE(passed);
    EXPECT_EQ(text, "Oшибка тестирования '" + TableFile("clients") + "'");
    EXPECT_EQ(text.substr(0, 1), "O") << "the Latin capital O";
}

}  // namespace
}  // namespace orv
