/*
 * Checks how tables, each stored as a SQLite file, are created, read back, altered, copied,
 * deleted and opened. A typical test sets the folder, name, field and index definitions, calls
 * CreateTable, and then refreshes the definitions from the file, so that the comparison is with
 * what was stored and not with what was typed in. Rows and schema are checked with SQL run on the
 * file by its path, past the table object. The index search and the type name lookups need no
 * table at all.
 */
#include "database/DatabaseTable.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "database/DatabaseFixtures.h"
#include "database/HeldTable.h"

namespace orv {
namespace {

class DatabaseTableTest : public test::DatabaseTest {
protected:
    // A table "clients" with a code, a name, a note and an amount, and two
    // indexes, holding three rows.
    void MakeClients(DatabaseTable& table) {
        // Folder, name and definitions all have to be in place before CreateTable, whose only
        // argument is the version number.
        table.DatabaseName = data;
        table.TableName = "clients";
        table.FieldDefs.Add("Code", 3, 0);
        table.FieldDefs.Add("Name", 1, 40);
        table.FieldDefs.Add("Notes", 1, 200);
        table.FieldDefs.Add("Amount", 7, 0);
        table.IndexDefs.Add("", "Code", {.Primary = true}, IndexCompression::None);
        table.IndexDefs.Add("ByName", "Name", {.CaseInsensitive = true}, IndexCompression::DuplicateByte);
        table.CreateTable(1);
        // Other tests depend on these values: code 1 is taken, row 2 has a NULL note and a zero
        // amount, and exactly two amounts have a fraction to lose.
        test::EngineSql(data, "clients",
                        "INSERT INTO clients VALUES (1, 'Петренко', 'перший', 10.5), (2, 'Іваненко', NULL, 0),"
                        " (3, 'Smith', 'third', 7.25)");
    }
    // Columns come back separated by "|", each row ends in a newline and NULL prints as nothing,
    // so the expected strings below can hold "||".
    std::string Rows(const std::string& sql) { return test::Sqlite3(TableFile("clients"), sql); }
};

TEST_F(DatabaseTableTest, EveryFieldTypeReadsBackAsCreatedAndGetsItsStorageClass) {
    DatabaseTable table;
    table.DatabaseName = data;
    table.TableName = "types";
    // Name and size are both derived from the code, for example f14 with size 42, so fields that
    // come back swapped or shifted cannot pass.
    for (int code = 0; code < kFieldTypeCount; ++code)
        table.FieldDefs.Add("f" + std::to_string(code), static_cast<std::uint8_t>(code), code * 3);
    table.CreateTable(1);

    DatabaseTable back;
    back.DatabaseName = data;
    back.TableName = "TYPES";  // file names compare ignoring case
    ASSERT_TRUE(back.Exists());
    back.Open();
    back.RefreshFieldDefs();
    ASSERT_EQ(back.FieldDefs.Count(), std::size_t(kFieldTypeCount));
    for (int code = 0; code < kFieldTypeCount; ++code) {
        EXPECT_EQ(back.FieldDefs[code].Name, "f" + std::to_string(code));
        EXPECT_EQ(back.FieldDefs[code].DataType, code);
        EXPECT_EQ(back.FieldDefs[code].Size, code * 3);
    }
    EXPECT_EQ(back.UserMajorVersion(), 1);

    // What SQLite makes of a value written as text tells the column's
    // affinity: strings stay text, integers and booleans become integers,
    // floats and currency reals, blobs keep what they are given.
    const struct {
        int code;
        const char* storage;
    } cases[] = {
        {1, "text"},     {16, "text"}, {3, "integer"}, {5, "integer"},
        {14, "integer"}, {6, "real"},  {7, "real"},    {15, "text"},
    };
    std::string columns, values, types;
    // The three lists are built in one pass and in one order, so the n-th typeof() result belongs
    // to the n-th case.
    for (const auto& c : cases) {
        const std::string name = "f" + std::to_string(c.code);
        columns += (columns.empty() ? "" : ",") + name;
        // The value is quoted text for every column, so a number in the result can only come from
        // the column's own conversion.
        values += std::string(values.empty() ? "" : ",") + "'12'";
        types += std::string(types.empty() ? "" : ",") + "typeof(" + name + ")";
    }
    // The INSERT prints nothing, so the output is the single line of the SELECT. Columns that are
    // not named stay NULL.
    const std::string out = test::Sqlite3(TableFile("types"), "INSERT INTO types (" + columns + ") VALUES (" + values +
                                                                  "); SELECT " + types + " FROM types");
    EXPECT_EQ(out, "text|text|integer|integer|integer|real|real|text\n");
}

TEST_F(DatabaseTableTest, IndexDefinitionsReadBackWithTheirOptions) {
    DatabaseTable table;
    MakeClients(table);
    // Emptied first, so the definitions compared below cannot be the ones MakeClients left in
    // memory.
    table.IndexDefs.Clear();
    table.RefreshIndexDefs();
    ASSERT_EQ(table.IndexDefs.Count(), 2u);
    EXPECT_EQ(table.IndexDefs[0].Name, "");
    EXPECT_EQ(table.IndexDefs[0].Fields, "Code");
    EXPECT_EQ(table.IndexDefs[0].Options, (IndexOptions{.Primary = true}));
    EXPECT_EQ(table.IndexDefs[1].Name, "ByName");
    EXPECT_EQ(table.IndexDefs[1].Options, (IndexOptions{.CaseInsensitive = true}));
    // A SQLite index has no compression setting, so this value has to come back from what was
    // stored beside the index.
    EXPECT_EQ(table.IndexDefs[1].Compression, IndexCompression::DuplicateByte);
    // A primary index is unique to SQLite as well.
    DatabaseQuery insert(table);
    // MakeClients already inserted a row with code 1, so this one collides on Code; the columns
    // left out are NULL.
    insert.SQL = "INSERT INTO clients (Code) VALUES (1)";
    EXPECT_THROW(insert.ExecSQL(), EDatabaseError);
}

TEST_F(DatabaseTableTest, IndexesMadeByOtherProgramsAreReadFromSqlite) {
    DatabaseTable table;
    MakeClients(table);
    // Made with plain SQL and not through IndexDefs, so the refresh has only SQLite's schema to
    // learn the index from.
    Rows("CREATE UNIQUE INDEX extra ON clients (Name DESC, Code)");
    table.RefreshIndexDefs();
    ASSERT_EQ(table.IndexDefs.Count(), 3u);
    EXPECT_EQ(table.IndexDefs[2].Name, "extra");
    EXPECT_EQ(table.IndexDefs[2].Fields, "Name;Code");
    // Descending is one flag for the whole index: Name DESC followed by an ascending Code still
    // reads as descending.
    EXPECT_EQ(table.IndexDefs[2].Options, (IndexOptions{.Unique = true, .Descending = true}));
}

TEST_F(DatabaseTableTest, FindIndexForFieldsTakesExactOrLongerAscendingIndexes) {
    IndexDefList defs;
    // Has exactly the wanted fields and stands first in the list, yet is passed over because it is
    // descending.
    defs.Add("down", "CODE;NAME", {.Descending = true}, IndexCompression::None);
    defs.Add("long", "code;name;date", {}, IndexCompression::None);
    // Begins with the same text as the wanted list but not with the same fields: "namex" is not
    // "name".
    defs.Add("codes", "code;namex", {}, IndexCompression::None);
    const IndexDef* found = defs.FindIndexForFields("CODE;NAME");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Name, "long");
    // Added last and still chosen over "long", so an exact match wins whatever its place in the
    // list.
    defs.Add("exact", "Code;Name", {}, IndexCompression::None);
    EXPECT_EQ(defs.FindIndexForFields("CODE;NAME")->Name, "exact");
    // The text "code;nam" begins every entry here, but no index has a field "nam", so the result
    // is null.
    EXPECT_EQ(defs.FindIndexForFields("code;nam"), nullptr);

    IndexDefList onlyDescending;
    // With nothing ascending to choose, the search returns null and does not fall back to the
    // descending index.
    onlyDescending.Add("down", "CODE;NAME", {.Descending = true}, IndexCompression::None);
    EXPECT_EQ(onlyDescending.FindIndexForFields("CODE;NAME"), nullptr);
}

TEST_F(DatabaseTableTest, CaseInsensitiveIndexesFoldCyrillicLetters) {
    DatabaseTable table;
    table.DatabaseName = data;
    table.TableName = "towns";
    table.FieldDefs.Add("Name", 1, 40);
    table.IndexDefs.Add("ByName", "Name", {.Unique = true, .CaseInsensitive = true}, IndexCompression::None);
    table.CreateTable(1);
    test::EngineSql(data, "towns", "INSERT INTO towns VALUES ('Київ')");
    // SQLite's built-in NOCASE folds ASCII letters only and would let this second spelling in; the
    // unique index has to see both as one name.
    EXPECT_THROW(test::EngineSql(data, "towns", "INSERT INTO towns VALUES ('КИЇВ')"), EDatabaseError);
    EXPECT_NO_THROW(test::EngineSql(data, "towns", "INSERT INTO towns VALUES ('Львів')"));
}

TEST_F(DatabaseTableTest, AlterationKeepsTheRowsAndConvertsChangedFields) {
    DatabaseTable table;
    MakeClients(table);
    table.RefreshFieldDefs();
    // The lookup ignores case, as the field was created as "Notes". The old notes must turn up
    // under the new name, which shows a rename is not treated as a deletion plus an addition.
    table.FieldDefs.Find("notes").Name = "Remark";  // renamed
    table.FieldDefs.Find("Amount").DataType = 3;    // currency becomes integer
    // Deletion is by position: Code is 0 and Name is 1. Afterwards Remark moves up to 1, where it
    // is looked for at the end.
    table.FieldDefs.Delete(1);                      // Name goes
    table.FieldDefs.Add("Added", 5, 0);
    table.IndexDefs.Clear();
    table.IndexDefs.Add("ByRemark", "remark", {}, IndexCompression::None);
    // Only one column is converted, so the 2 fits a count of rows as well as a count of values.
    EXPECT_EQ(table.AlterTable(4), 2) << "10.5 and 7.25 lose their fractions; 0 stays 0";

    // In row 2 the empty places are the NULL note, carried over, and the new field, which has no
    // value in old rows. Fractions are cut off: 10.5 gives 10.
    EXPECT_EQ(Rows("SELECT * FROM clients ORDER BY rowid"), "1|перший|10|\n2||0|\n3|third|7|\n");
    EXPECT_EQ(Rows("SELECT typeof(Amount) FROM clients LIMIT 1"), "integer\n");
    EXPECT_EQ(Rows("PRAGMA user_version"), "4\n");
    EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"), "ByRemark\n");
    table.RefreshFieldDefs();
    ASSERT_EQ(table.FieldDefs.Count(), 4u);
    EXPECT_EQ(table.FieldDefs[1].Name, "Remark");
    EXPECT_EQ(table.FieldDefs[3].Name, "Added");
    EXPECT_EQ(table.FieldDefs[3].DataType, 5);
}

TEST_F(DatabaseTableTest, AlterationThatFailsAtItsLastStepLeavesTheTableWhole) {
    DatabaseTable table;
    MakeClients(table);
    // Schema, rows and version number in one string, taken before any attempt. Both passes compare
    // with it, so leftovers of the first would also fail the second.
    const std::string before = Rows(test::kSchemaSql) + Rows("SELECT * FROM clients") + Rows("PRAGMA user_version");
    for (const bool rebuild : {false, true}) {
        // Throws away the definitions edited in the pass before; without it Extra would be added a
        // second time.
        table.RefreshFieldDefs();
        table.FieldDefs.Add("Extra", 3, 0);
        // The first pass only adds a field; the second also changes the type of an existing one,
        // from 1 to 16.
        if (rebuild) table.FieldDefs.Find("Name").DataType = 16;
        table.IndexDefs.Clear();
        // Throws out of the progress callback at 100 percent, when as much work as possible has
        // been done and has to be taken back.
        table.OnAlterProgress = [](int percent) {
            if (percent == 100) throw EDatabaseError("forced at the last step");
        };
        EXPECT_THROW(table.AlterTable(7), EDatabaseError);
        table.Close();
        EXPECT_EQ(Rows(test::kSchemaSql) + Rows("SELECT * FROM clients") + Rows("PRAGMA user_version"), before);
    }
}

TEST_F(DatabaseTableTest, HostileNamesAreJustNames) {
    DatabaseTable table;
    table.DatabaseName = data;
    // A table's name is its file's, and Windows takes no '"' in a file
    // name; the apostrophe is as hostile to SQL's quoting.
    const std::string name = std::filesystem::path::preferred_separator == '\\' ? "odd'name" : "odd\"name";
    table.TableName = name;
    // Pasted into a statement without doubling its quote, this name would end the quoted
    // identifier early and the rest would run as SQL.
    const std::string field = "x\"; DROP TABLE t; --";
    table.FieldDefs.Add(field, 1, 10);
    table.FieldDefs.Add("y", 3, 0);
    // ";" separates the fields of an index, so only the other field can be indexed.
    table.IndexDefs.Add("i\"); DROP TABLE t; --", "y", {.Descending = true}, IndexCompression::None);
    table.CreateTable(1);
    table.RefreshFieldDefs();
    // Altering the table makes the odd names pass through the alteration's statements too, not
    // just through those of CreateTable.
    table.FieldDefs.Add("z'", 3, 0);
    table.AlterTable(2);
    table.RefreshFieldDefs();
    table.RefreshIndexDefs();
    ASSERT_EQ(table.FieldDefs.Count(), 3u);
    EXPECT_EQ(table.FieldDefs[0].Name, field);
    EXPECT_EQ(table.FieldDefs[2].Name, "z'");
    ASSERT_EQ(table.IndexDefs.Count(), 1u);
    EXPECT_EQ(table.IndexDefs[0].Name, "i\"); DROP TABLE t; --");
    EXPECT_EQ(test::Sqlite3(TableFile(name), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
              "2\n");  // the table and its index options
}

TEST_F(DatabaseTableTest, IndexOnAFieldTheTableLacksIsAnError) {
    DatabaseTable table;
    table.DatabaseName = data;
    table.TableName = "t";
    table.FieldDefs.Add("a", 3, 0);
    // Field "a" exists, so the index is wrong only in its second field and each name in the list
    // has to be checked.
    table.IndexDefs.Add("i", "a;missing", {}, IndexCompression::None);
    EXPECT_THROW(table.CreateTable(1), EDatabaseError);
    EXPECT_FALSE(table.Exists()) << "no half-made table stays behind";
}

TEST_F(DatabaseTableTest, CopyToAnotherFolderAndBack) {
    DatabaseTable table;
    MakeClients(table);
    std::filesystem::create_directories(backup);
    // Another reader does not stand in the way of a copy.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(TableFile("clients").c_str(), &reader), SQLITE_OK);
    // BEGIN alone locks nothing in SQLite; the SELECT starts the read, and the transaction keeps
    // it open until the COMMIT after the copy.
    sqlite3_exec(reader, "BEGIN; SELECT * FROM clients", nullptr, nullptr, nullptr);
    table.CopyTable(backup);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);

    // The original goes, so the rows counted at the end can only have come from the backup.
    table.DeleteTable();
    EXPECT_FALSE(table.Exists());
    // CopyTable copies from the folder in DatabaseName to the one given, so the way back needs the
    // two exchanged.
    table.DatabaseName = backup;
    table.CopyTable(data);
    table.DatabaseName = data;
    // Three rows, with codes 1 + 2 + 3 = 6.
    EXPECT_EQ(Rows("SELECT count(*), sum(Code) FROM clients"), "3|6\n");
}

TEST_F(DatabaseTableTest, DamagedOrLockedTablesFailToOpen) {
    // The bytes lack the header every SQLite file starts with. The temporary stream is closed at
    // the end of the statement, so the file is complete before Open.
    std::ofstream(TableFile("damaged"), std::ios::binary) << std::string(4096, 'x');
    DatabaseTable damaged;
    damaged.DatabaseName = data;
    damaged.TableName = "damaged";
    EXPECT_THROW(damaged.Open(), EDatabaseError);

    DatabaseTable table;
    MakeClients(table);
    auto holder = test::HoldExclusively(TableFile("clients"));
    DatabaseTable locked;
    locked.DatabaseName = data;
    locked.TableName = "clients";
    EXPECT_THROW(locked.Open(), EDatabaseError);
    holder->Finish();
    // The same object that failed before now opens, so a failed Open does not spoil it for another
    // try.
    EXPECT_NO_THROW(locked.Open());
}

TEST_F(DatabaseTableTest, FieldTypeNamesCompareIgnoringCase) {
    EXPECT_EQ(FieldTypeByName("ftMemo"), 16);
    EXPECT_EQ(FieldTypeByName("FTSTRING"), 1);
    // The "ft" prefix is part of the name; without it there is no match and no code.
    EXPECT_EQ(FieldTypeByName("memo"), std::nullopt);
    EXPECT_STREQ(FieldTypeName(41), "ftOraInterval");
}

}  // namespace
}  // namespace orv
