/*
 * Checks how an XML description of database tables is loaded into a TableChecker and what a
 * checker without one answers. Load writes the given bytes to a file, points the checker at it and
 * loads it; the tests then look at the parsed tables or at the error texts. Good input is read
 * leniently, with long names cut and odd numbers replaced, while a wrong checksum, file type or
 * size refuses the whole file. The last test goes the other way: it creates tables from a
 * description, describes their folder and checks the tables against the result.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "database/DatabaseFixtures.h"
#include "database/DescriptionWriter.h"
#include "database/TableChecker.h"

namespace orv {
namespace {

class DescriptionTest : public test::DatabaseTest {
protected:
    // One checker serves all loads of a test, so a later Load also shows that the checker follows
    // the new file and not the state left by the one before.
    TableChecker checker{"UA"};

    // Loads a description file holding bytes.
    Result<void> Load(const std::string& bytes) {
        checker.SetDescriptionFile(DescriptionFile(bytes));
        Result<void> loaded = checker.LoadDescription();
        // Checked on every load, good or bad: the checker must say it has a description exactly
        // when loading succeeded.
        EXPECT_EQ(loaded.has_value(), checker.DescriptionLoaded());
        return loaded;
    }
    // The description file as DescriptionFile names it.
    std::string Path() const { return platform::PathText(env.Path("data/db/orvana.dbs")); }
};

TEST_F(DescriptionTest, TablesFieldsAndIndexesAreRead) {
    ASSERT_TRUE(Load(test::DescriptionText(
        std::string(test::kClientsDataset) + "<table Name=\"Orders\"><field Name=\"" + std::string(30, 'N') +
        "\" Type=\"16\"/>"
        "<field Name=\"Б\" Type=\"ftMemo\"/><field Name=\"C\" Type=\"memo\" Size=\"1\"/>"
        "<field Name=\"D\" Type=\"FTSTRING\" Size=\" 5 \"/><field Name=\"E\" Type=\"300\"/><field Name=\"F\" "
        "Type=\"7x\"/>"
        "<field Name=\"G\"/><INDEX Name=\"" +
        std::string(30, 'I') + "\" FieldNames=\"" + std::string(160, 'f') +
        "\" Options=\"PUDIBTFX\"/><other/></table>"
        "<dataset Name=\"clients\" Version=\"9\"><field Name=\"X\" Type=\"1\"/></dataset>"
        "<dataset Name=\"NoVersion\" Version=\"abc\" ID=\"x\"><index Name=\"i\" FieldNames=\"a\"/></dataset>"
        "<dataset Name=\"empty\"/><dataset ID=\"5\"><field Name=\"a\"/></dataset>")));
    const auto& tables = checker.Descriptions();
    // Six tables go in and four are kept: "empty" has neither fields nor indexes, and the one with
    // ID 5 has no name.
    ASSERT_EQ(tables.size(), 4u);
    // Only the first table has a usable ID; a missing one and the "x" of NoVersion both give 0.
    EXPECT_EQ(checker.TableIds(), (std::vector<std::int32_t>{7, 0, 0, 0}));

    // The first of two tables of one name governs.
    const TableDescription* clients = checker.FindDescription("CLIENTS");
    // Compares addresses, so it must be the first entry itself; the later "clients" has version 9
    // and stays in the list without being found.
    ASSERT_EQ(clients, &tables[0]);
    EXPECT_EQ(clients->Version, 1);
    ASSERT_TRUE(clients->Fields);
    ASSERT_EQ(clients->Fields->size(), 3u);
    EXPECT_EQ((*clients->Fields)[0].Type, 3);
    EXPECT_EQ((*clients->Fields)[1].Size, 40);
    ASSERT_EQ(clients->Indexes.size(), 2u);
    EXPECT_EQ(clients->Indexes[0].Options, "PU");

    // An element of another name than "dataset" is a table as well.
    const TableDescription& orders = tables[1];
    EXPECT_EQ(orders.Name, "Orders");
    // Orders has no Version attribute and gets 1, as does NoVersion below, whose "abc" is no
    // number.
    EXPECT_EQ(orders.Version, 1);
    const auto& f = *orders.Fields;
    ASSERT_EQ(f.size(), 7u);
    // Names are cut to 25 characters, here from 30; the index below has the same limit for its
    // name and 150 for its field list.
    EXPECT_EQ(f[0].Name, std::string(25, 'N'));
    // Type takes a number or a type name in any case. The unknown name "memo" gives 255, 300 is
    // kept in one byte as 300 - 256 = 44, and "7x" or no type at all gives 0.
    const std::uint8_t types[] = {16, 16, 255, 1, 300 % 256, 0, 0};
    // A missing size is 0, and spaces around the number, as in " 5 ", do no harm.
    const std::int32_t sizes[] = {0, 0, 1, 5, 0, 0, 0};
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].Type, types[i]) << f[i].Name;
        EXPECT_EQ(f[i].Size, sizes[i]) << f[i].Name;
    }
    EXPECT_EQ(f[1].Name, "Б");
    // The element is written INDEX in capitals and still counts, while the unknown element after
    // it is ignored.
    ASSERT_EQ(orders.Indexes.size(), 1u);
    EXPECT_EQ(orders.Indexes[0].Name, std::string(25, 'I'));
    EXPECT_EQ(orders.Indexes[0].FieldNames, std::string(150, 'f'));
    // Eight letters went in; the X at the end is gone.
    EXPECT_EQ(orders.Indexes[0].Options, "PUDIBTF");

    EXPECT_EQ(tables[3].Name, "NoVersion");
    EXPECT_EQ(tables[3].Version, 1);
    EXPECT_FALSE(tables[3].Fields) << "a table without fields keeps no field list";
}

TEST_F(DescriptionTest, EveryFailedLoadEndsWithTheMissingDescriptionText) {
    // LoadDescription gives this one text whatever went wrong, even when the file is there; the
    // actual reason comes only from ParseDescription.
    const std::string missing = "Відсутній файл-опис структури бази даних '" + Path() + "'";
    const struct {
        const char* what;
        std::string bytes;
        std::string reason;  // what ParseDescription reports
    } cases[] = {
        {"empty file", "", "Файл '%s' не є описом структури бази даних"},
        {"no XML", "<packet", "Файл '%s' не є описом структури бази даних"},
        {"bad checksum", test::DescriptionText(test::kClientsDataset, test::Seal::No),
         "Невірна контрольна сума файлу '%s'"},
        {"uninstall record", test::DescriptionText(test::kClientsDataset, test::Seal::Yes, "5"),
         "Файл '%s' не є описом структури бази даних"},
        {"filetype no number", test::DescriptionText(test::kClientsDataset, test::Seal::Yes, "four"),
         "Файл '%s' не є описом структури бази даних"},
        {"size no number",
         test::DescriptionText("<dataset Name=\"t\"><field Name=\"a\" Type=\"1\" Size=\"ten\"/></dataset>"),
         "Файл '%s' не є описом структури бази даних"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<void> loaded = Load(c.bytes);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, missing);
        // The same bytes are parsed without the file. The message still names a path, the one set
        // by SetDescriptionFile within Load.
        const Result<void> parsed = checker.ParseDescription(c.bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, Format(c.reason, {Path()}));
        // After a failed load a check has nothing to compare with and returns an error, even when
        // repair is asked for.
        const Result<std::string> checked = checker.CheckTable(TableFile("clients"), Repair::Yes);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, "Відсутній опис структури бази даних");
    }
    checker.SetDescriptionFile(data + "/none.dbs");
    const Result<void> none = checker.LoadDescription();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Відсутній файл-опис структури бази даних '" + data + "/none.dbs'");
}

TEST_F(DescriptionTest, ReindentingKeepsTheChecksumOtherChangesBreakIt) {
    const std::string sealed = test::DescriptionText(test::kClientsDataset);
    EXPECT_TRUE(Load(sealed));
    std::string reindented = sealed;
    // Each two-character line end becomes four characters, so moving on by 5 resumes the search
    // behind the inserted text.
    for (std::size_t at = 0; (at = reindented.find("\r\n", at)) != std::string::npos; at += 5)
        reindented.replace(at, 2, "\n\t  ");
    EXPECT_TRUE(Load(reindented));
    std::string changed = sealed;
    // Changes one digit of a value and keeps the length at 9 characters. If the sample lost this
    // attribute, replace() would throw and the test would fail.
    changed.replace(changed.find("Size=\"40\""), 9, "Size=\"41\"");
    EXPECT_FALSE(Load(changed));
}

TEST_F(DescriptionTest, DescriptionWithoutTablesChecksNothing) {
    // Loading succeeds, but a table without fields and indexes is not kept, so the check answers
    // as if no description had been loaded.
    ASSERT_TRUE(Load(test::DescriptionText("<dataset Name=\"x\"/>")));
    const Result<std::string> checked = checker.CheckTable(TableFile("clients"), Repair::Yes);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, "Відсутній опис структури бази даних");
}

TEST_F(DescriptionTest, DescribingAFolderGivesADescriptionItsTablesAreInLineWith) {
    ASSERT_TRUE(
        Load(test::DescriptionText(std::string(test::kClientsDataset) +
                                   "<dataset Name=\"Міста\" Version=\"3\"><field Name=\"Назва\" Type=\"1\" "
                                   "Size=\"30\"/><index Name=\"i\" FieldNames=\"назва\" Options=\"UI\"/></dataset>")));
    checker.SetDatabaseFolder(data);
    ASSERT_TRUE(checker.CheckTable(TableFile("clients"), Repair::Yes));
    const Result<std::string> towns = checker.CheckTable(TableFile("Міста"), Repair::Yes);
    ASSERT_TRUE(towns) << towns.error().message;
    ASSERT_TRUE(checker.CheckTable(TableFile("Міста"), Repair::Yes));  // stamps version 3

    XmlDocument description = DescribeTables(data);
    EXPECT_FALSE(ChecksumMismatch(description));
    SavePacket(description, backup + ".dbs");
    // A second checker that knows nothing of the first description, so all it reports comes from
    // the file just saved.
    TableChecker again("UA");
    again.SetDescriptionFile(backup + ".dbs");
    again.SetDatabaseFolder(data);
    const Result<void> loaded = again.LoadDescription();
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(again.Descriptions().size(), 2u);
    const TableDescription& described = again.Descriptions()[1];
    EXPECT_EQ(described.Name, "Міста");
    EXPECT_EQ(described.Version, 3);
    ASSERT_EQ(described.Indexes.size(), 1u);
    // The options come back as the same letters, so they survive the way from description to table
    // and back.
    EXPECT_EQ(described.Indexes[0].Options, "UI");
    // TestTable returns 0 when a table agrees with its description; a detail lost or altered while
    // describing would show here.
    for (const TableDescription& d : again.Descriptions()) EXPECT_EQ(again.TestTable(d.Name, d), 0) << d.Name;
}

}  // namespace
}  // namespace orv
