/*
 * Runs the table pass and the patch library call against real files in temporary data and backup
 * folders, then compares the recorded protocol text, the progress calls and the files left on
 * disk. A pass takes table paths, a description file, the input folders and a context that
 * receives its output, and returns the paths that failed, so an empty list means no table was
 * reported. Several tests run the pass twice: the first run creates the tables, the second meets
 * the locked, changed or opened state under test.
 */
#include "database/TestPass.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/RecordingContext.h"
#include "database/DatabaseFixtures.h"
#include "database/HeldTable.h"
#include "platform/ChildProcess.h"
#include "util/FileCtrlUtils.h"

namespace orv {
namespace {

// Protocol lines are compared whole, so the dash count and the heading must match what the pass
// writes character for character.
const std::string kSeparator(47, '-');
const std::string kHeading = "Тестування таблиць бази даних:";

// Points the pass at the fixture's data and backup folders. The context keeps adding to its
// records across runs within one test, so a test that checks a second run has to clear them first.
class TestPassTest : public test::DatabaseTest {
protected:
    TaskInput input;
    test::RecordingContext context;

    void SetUp() override {
        DatabaseTest::SetUp();
        input.folders.data = data;
        input.folders.backup = backup;
    }
    // Describes two tables, clients and orders. With Seal::No the pass treats the description as
    // absent and fails the tables it was given.
    std::string Description(test::Seal seal = test::Seal::Yes) {
        return DescriptionFile(test::DescriptionText(
            std::string(test::kClientsDataset) + "<dataset Name=\"orders\"><field Name=\"No\" Type=\"3\"/></dataset>",
            seal));
    }
};

TEST_F(TestPassTest, TwoTablesTheFirstLocked) {
    const std::string description = Description();
    // The first run creates both tables.
    EXPECT_TRUE(TestDatabaseTables({TableFile("clients"), TableFile("orders")}, description, input, context).empty());
    // Separator, heading and one line for each of the two tables make 4. This stops the test on a
    // mismatch because index 2 is read next.
    ASSERT_EQ(context.lines.size(), 4u) << context.Text();
    EXPECT_EQ(context.lines[2], "Таблиця бази даних : '" + TableFile("clients") + "' ...OK");

    context.lines.clear();
    context.packages.clear();
    context.progress.clear();
    context.progressBegins.clear();
    // Brings the backup folder into being with nothing but the lock file in it, which the last
    // check of this test relies on.
    env.WriteFile("data/backup/dbisam.lck", "");
    // The holder must stay in scope until the pass returns, since the failure of clients depends
    // on the table being held.
    auto holder = test::HoldExclusively(TableFile("clients"));
    // The pass goes on after the failed table and names it to its caller.
    EXPECT_EQ(TestDatabaseTables({TableFile("clients"), TableFile("orders")}, description, input, context),
              std::vector<std::string>{TableFile("clients")});
    // A failed table takes two lines, its status and then the reason, so one failure and one
    // success give five lines with the heading.
    EXPECT_EQ(context.lines,
              (std::vector<std::string>{
                  kSeparator,
                  kHeading,
                  "Таблиця бази даних : '" + TableFile("clients") + "' ...Помилка",
                  "Таблиця бази даних '" + TableFile("clients") + "' пошкоджена або доступ до неї заблоковано",
                  "Таблиця бази даних : '" + TableFile("orders") + "' ...OK",
              }))
        << context.Text();
    EXPECT_EQ(context.packages, (std::vector<std::string>{"Створення індексного файлу: 'clients.dat'",
                                                          "Створення індексного файлу: 'orders.dat'"}));
    // The range is set once to the number of tables, and the failed table still advances it: 1
    // after clients, 2 after orders.
    EXPECT_EQ(context.progressBegins, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(context.progress, (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(context.progressVisible);
    EXPECT_FALSE(DirectoryExists(backup)) << "the backup folder with only the lock file left is removed";
}

TEST_F(TestPassTest, EmptyListWritesTheHeadingAndTidiesTheBackupFolder) {
    env.WriteFile("data/backup/dbisam.lck", "");
    // Set beforehand so that false afterwards shows the pass itself hid the progress; with tables
    // to test it stays visible.
    context.progressVisible = true;
    EXPECT_TRUE(TestDatabaseTables({}, Description(), input, context).empty());
    EXPECT_EQ(context.lines, (std::vector<std::string>{kSeparator, kHeading}));
    EXPECT_FALSE(context.progressVisible);
    EXPECT_FALSE(DirectoryExists(backup));

    // A backup folder that holds anything else stays.
    env.WriteFile("data/backup/clients.dat.bkp", "");
    EXPECT_TRUE(TestDatabaseTables({}, Description(), input, context).empty());
    EXPECT_TRUE(FileExists(backup + "/clients.dat.bkp"));
}

TEST_F(TestPassTest, MissingDescriptionSkipsThePassInvalidOneFailsEveryTable) {
    // With no description file at the path, not even the heading is written. The empty result here
    // means the tables were skipped, not that they passed.
    EXPECT_TRUE(TestDatabaseTables({TableFile("clients")}, data + "/orvana.dbs", input, context).empty());
    EXPECT_TRUE(context.lines.empty());

    // A description that exists but is unsealed reports both tables in the order given, repeating
    // the reason under each, and creates no table file.
    EXPECT_EQ(
        TestDatabaseTables({TableFile("clients"), TableFile("orders")}, Description(test::Seal::No), input, context),
        (std::vector<std::string>{TableFile("clients"), TableFile("orders")}));
    EXPECT_EQ(context.lines, (std::vector<std::string>{
                                 kSeparator,
                                 kHeading,
                                 "Таблиця бази даних : '" + TableFile("clients") + "' ...Помилка",
                                 "Відсутній опис структури бази даних",
                                 "Таблиця бази даних : '" + TableFile("orders") + "' ...Помилка",
                                 "Відсутній опис структури бази даних",
                             }));
    EXPECT_FALSE(FileExists(TableFile("clients")));
}

// A field type change that turns values into others is never silent: the
// protocol names the table, the count and the kept copy, or says that the
// change was not made for want of a backup copy, and the pass then fails.
TEST_F(TestPassTest, TypeChangeThatChangesValuesIsSaid) {
    // Only the type of Notes differs between two calls, so the second pass has exactly one field
    // to convert.
    const auto notesAs = [&](const char* type) {
        return DescriptionFile(test::DescriptionText(std::string("<dataset Name=\"clients\">"
                                                                 "<field Name=\"Code\" Type=\"3\"/>"
                                                                 "<field Name=\"Notes\" Type=\"") +
                                                     type + "\" Size=\"20\"/></dataset>"));
    };
    const std::string clients = TableFile("clients");
    for (const bool withBackup : {true, false}) {
        SCOPED_TRACE(withBackup ? "with a backup folder" : "without one");
        // Both rounds start from empty folders, so the table is created anew with a string field
        // and a copy from the first round cannot satisfy a later check.
        std::filesystem::remove_all(data);
        std::filesystem::remove_all(backup);
        std::filesystem::create_directories(data);
        input.folders.backup = withBackup ? backup : "";
        ASSERT_TRUE(TestDatabaseTables({clients}, notesAs("ftString"), input, context).empty());
        // As integers, 'перший' and '12,5' cannot keep their values while '7' can, hence the count
        // of 2 in both expected messages.
        test::EngineSql(data, "clients", "INSERT INTO clients VALUES (1, 'перший'), (2, '12,5'), (3, '7')");

        context.lines.clear();
        const bool inLine = TestDatabaseTables({clients}, notesAs("ftInteger"), input, context).empty();
        if (withBackup) {
            EXPECT_TRUE(inLine);
            EXPECT_EQ(context.lines,
                      (std::vector<std::string>{kSeparator, kHeading, "Таблиця бази даних : '" + clients + "' ...OK",
                                                "Під час зміни типу поля таблиці бази даних '" + clients +
                                                    "' змінено значень: 2. Копію таблиці до зміни збережено у файлі '" +
                                                    test::Native(backup + "/clients.1.dat") + "'"}));
            // The copy must hold all three strings as they were before the conversion, including
            // the one that converts unchanged.
            EXPECT_EQ(test::Sqlite3(backup + "/clients.1.dat", "SELECT Notes FROM clients ORDER BY Code"),
                      "перший\n12,5\n7\n");
        } else {
            EXPECT_FALSE(inLine);
            EXPECT_EQ(context.lines,
                      (std::vector<std::string>{
                          kSeparator, kHeading, "Таблиця бази даних : '" + clients + "' ...Помилка",
                          "Структуру таблиці бази даних '" + clients + "' не відновлено",
                          "Зміна типу поля таблиці бази даних '" + clients +
                              "' змінила б значень: 2. Без резервної копії структуру таблиці не змінено"}));
            // The refused change leaves the table itself with its original strings, although 2
            // values were already counted as affected.
            EXPECT_EQ(test::Sqlite3(clients, "SELECT Notes FROM clients ORDER BY Code"), "перший\n12,5\n7\n");
        }
    }
}

TEST_F(TestPassTest, TablesTheRunningApplicationHoldsOpenAreRepaired) {
    const std::string description = Description();
    EXPECT_TRUE(TestDatabaseTables({TableFile("clients")}, description, input, context).empty());
    // Only clients exists at this point, which is why the application is expected to report 1 open
    // table. Waiting for that output matters: a pass that ran earlier would meet no open table and
    // prove nothing. Unlike the exclusive hold in the first test, this one must not fail the
    // table.
    platform::ChildProcess application(std::filesystem::path(ORV_BIN_DIR) / "orvana.exe",
                                       {"--no-window", "--data", data}, env.ChildEnvironment());
    ASSERT_TRUE(application.WaitForOutput("orvana: 1 tables open")) << application.Stderr();
    context.lines.clear();
    EXPECT_TRUE(TestDatabaseTables({TableFile("clients")}, description, input, context).empty());
    EXPECT_EQ(context.lines.back(), "Таблиця бази даних : '" + TableFile("clients") + "' ...OK") << context.Text();
}

TEST_F(TestPassTest, PatchLibraryRunsOnceWithTheBuildsAndReportsItsOutcome) {
    // Two different build numbers reveal swapped arguments, and the single row 17|23 in patchlog
    // shows that the library ran once.
    const Result<void> patched = RunPatchLibrary(ORV_DEMO_PATCH_DIR, data, 17, 23);
    ASSERT_TRUE(patched) << patched.error().message;
    EXPECT_EQ(test::Sqlite3(TableFile("patchlog"), "SELECT * FROM patchlog"), "17|23\n");

    const std::string patches = ORV_PATCH_DIRS;
    // A file with the library's name but no library inside separates the load failure from the
    // data folder, where no such file exists.
    env.WriteFile("broken/orvpatch.dll", "not a library");
    const struct {
        std::string folder;
        const char* why;
    } failures[] = {
        {patches + "/patch-false", "reported failure"},
        {patches + "/patch-noexport", "has no export patchdatabase"},
        {data, "no patch library"},
        {env.Path("broken").string(), "does not load"},
    };
    // The result must be a failure before its error is read. Only a fragment of the message is
    // matched, so the rest of its wording may vary.
    for (const auto& f : failures) {
        const Result<void> failed = RunPatchLibrary(f.folder, data, 1, 2);
        ASSERT_FALSE(failed) << f.why;
        EXPECT_NE(failed.error().message.find(f.why), std::string::npos) << failed.error().message;
    }
}

}  // namespace
}  // namespace orv
