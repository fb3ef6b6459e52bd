#include "database/TestPass.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/RecordingContext.h"
#include "database/DatabaseFixtures.h"
#include "platform/ChildProcess.h"
#include "util/FileCtrlUtils.h"

namespace orv {
namespace {

const std::string kSeparator(47, '-');
const std::string kHeading = "Тестування таблиць бази даних:";

class TestPassTest : public test::DatabaseTest {
protected:
    TaskInput input;
    test::RecordingContext context;

    void SetUp() override {
        DatabaseTest::SetUp();
        input.folders.data = data;
        input.folders.backup = backup;
    }
    std::string Description(test::Seal seal = test::Seal::Yes) {
        return DescriptionFile(test::DescriptionText(
            std::string(test::kClientsDataset) + "<dataset Name=\"orders\"><field Name=\"No\" Type=\"3\"/></dataset>",
            seal));
    }
};

TEST_F(TestPassTest, TwoTablesTheFirstLocked) {
    const std::string description = Description();
    // The first run creates both tables.
    TestDatabaseTables({TableFile("clients"), TableFile("orders")}, description, input, context);
    ASSERT_EQ(context.lines.size(), 4u) << context.Text();
    EXPECT_EQ(context.lines[2], "Таблиця бази даних : '" + TableFile("clients") + "' ...OK");

    context.lines.clear();
    context.packages.clear();
    context.progress.clear();
    context.progressBegins.clear();
    env.WriteFile("data/backup/dbisam.lck", "");
    auto holder = test::HoldExclusively(TableFile("clients"));
    TestDatabaseTables({TableFile("clients"), TableFile("orders")}, description, input, context);
    EXPECT_EQ(context.lines, (std::vector<std::string>{
                                 kSeparator,
                                 kHeading,
                                 "Таблиця бази даних : '" + TableFile("clients") + "' ...Помилка",
                                 "Таблиця бази даних '" + TableFile("clients") +
                                     "' пошкоджена або доступ до неї заблоковано",
                                 "Таблиця бази даних : '" + TableFile("orders") + "' ...OK",
                             }))
        << context.Text();
    EXPECT_EQ(context.packages, (std::vector<std::string>{"Створення індексного файлу: 'clients.dat'",
                                                          "Створення індексного файлу: 'orders.dat'"}));
    EXPECT_EQ(context.progressBegins, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(context.progress, (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(context.progressVisible);
    EXPECT_FALSE(DirectoryExists(backup)) << "the backup folder with only the lock file left is removed";
}

TEST_F(TestPassTest, EmptyListWritesTheHeadingAndTidiesTheBackupFolder) {
    env.WriteFile("data/backup/dbisam.lck", "");
    context.progressVisible = true;
    TestDatabaseTables({}, Description(), input, context);
    EXPECT_EQ(context.lines, (std::vector<std::string>{kSeparator, kHeading}));
    EXPECT_FALSE(context.progressVisible);
    EXPECT_FALSE(DirectoryExists(backup));

    // A backup folder that holds anything else stays.
    env.WriteFile("data/backup/clients.dat.bkp", "");
    TestDatabaseTables({}, Description(), input, context);
    EXPECT_TRUE(FileExists(backup + "/clients.dat.bkp"));
}

TEST_F(TestPassTest, MissingDescriptionSkipsThePassInvalidOneFailsEveryTable) {
    TestDatabaseTables({TableFile("clients")}, data + "/orvana.dbs", input, context);
    EXPECT_TRUE(context.lines.empty());

    TestDatabaseTables({TableFile("clients"), TableFile("orders")}, Description(test::Seal::No), input, context);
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

TEST_F(TestPassTest, TablesTheRunningApplicationHoldsOpenAreRepaired) {
    const std::string description = Description();
    TestDatabaseTables({TableFile("clients")}, description, input, context);
    platform::ChildProcess application(std::filesystem::path(ORV_BIN_DIR) / "orvana.exe",
                                       {"--no-window", "--data", data}, env.ChildEnvironment());
    ASSERT_TRUE(application.WaitForOutput("orvana: 1 tables open")) << application.Stderr();
    context.lines.clear();
    TestDatabaseTables({TableFile("clients")}, description, input, context);
    EXPECT_EQ(context.lines.back(), "Таблиця бази даних : '" + TableFile("clients") + "' ...OK") << context.Text();
}

TEST_F(TestPassTest, PatchLibraryRunsOnceWithTheBuildsAndReportsItsOutcome) {
    ASSERT_EQ(RunPatchLibrary(ORV_DEMO_PATCH_DIR, data, 17, 23), 0);
    EXPECT_EQ(test::Sqlite3(TableFile("patchlog"), "SELECT * FROM patchlog"), "17|23\n");

    const std::string patches = ORV_PATCH_DIRS;
    EXPECT_EQ(RunPatchLibrary(patches + "/patch-false", data, 1, 2), 1) << "the export returned false";
    EXPECT_EQ(RunPatchLibrary(patches + "/patch-noexport", data, 1, 2), 1) << "no export";
    EXPECT_EQ(RunPatchLibrary(data, data, 1, 2), 1) << "no library";
    env.WriteFile("data/db/orvpatch.dll", "not a library");
    EXPECT_EQ(RunPatchLibrary(data, data, 1, 2), 1) << "not loadable";
}

}  // namespace
}  // namespace orv
