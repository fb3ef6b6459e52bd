// The database pass inside real installs and updates from the demo sets:
// the tables are created and checked, an update restructures a table with
// its rows, delivers a changed one again after a backup and runs the patch
// library once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/RecordingContext.h"
#include "database/DatabaseFixtures.h"
#include "database/DescriptionWriter.h"
#include "database/HeldTable.h"
#include "database/TestPass.h"
#include "engine/InstallUpdate.h"
#include "platform/ChildProcess.h"
#include "util/FileCtrlUtils.h"
#include "util/XmlPacket.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Absolute with its drive where paths have drives: a recipe's files are
// taken relative to the recipe's own folder, whose drive would be taken.
const fs::path kDemoFolder = fs::absolute(fs::path(ORV_TEST_DATA) / ".." / ".." / "demo");

// The demo recipe of this build (the Windows build names its programs and
// library otherwise) with its own files made absolute, without the wizard
// (built only with the GUI) and the packages of kind `without`, plus extra
// lines; returns the built set.
std::string DemoSet(const test::TempEnvironment& env, const std::string& recipeName, const std::string& extra = {},
                    const std::string& without = {}) {
    const std::string manifest =
        recipeName + (std::string_view(ORV_EXE_SUFFIX) == ".exe" ? "-windows.manifest" : ".manifest");
    std::ifstream recipe(kDemoFolder / manifest);
    std::string text, line;
    while (std::getline(recipe, line)) {
        std::istringstream in(line);
        std::string kind, file, options;
        if (!(in >> kind >> file) || kind[0] == '#' || kind == "8" || kind == without) continue;
        std::getline(in, options);
        text += kind + " " + (file.starts_with("{bin}/") ? file : (kDemoFolder / file).string()) + options + "\n";
    }
    const std::string copy = env.WriteFile("recipes/" + manifest, text + extra);
    const std::string set = (env.Root() / (manifest + ".inst")).string();
    platform::ChildProcess orvpack(fs::path(ORV_BIN_DIR) / "orvpack", {"build", copy, "-o", set}, {});
    EXPECT_EQ(orvpack.WaitExit(), 0) << orvpack.Stderr();
    return set;
}

std::vector<std::string> TableLines(const test::RecordingContext& context) {
    std::vector<std::string> lines;
    for (const std::string& l : context.lines)
        if (l.starts_with("Таблиця бази даних") || l.starts_with("Очікування виконання")) lines.push_back(l);
    return lines;
}

// Every file below folder with its bytes.
std::map<std::string, std::string> FilesWithBytes(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[entry.path().string()] = ReadFileBytes(entry.path().string()).value_or("?");
    return files;
}

// The demo set installed with the real database pass, clients holding two rows.
struct DemoInstallation {
    test::TempEnvironment env;
    std::string app = env.Path("app").string(), data = env.Path("data").string();
    TaskInput input;
    InstallCalls calls;

    DemoInstallation() {
        input.mode = SetupMode::Install;
        input.folders = {app, data, env.Path("backup").string()};
        input.packageFile = DemoSet(env, "orvana");
        input.wizardPath = env.WriteFile("wizard/orvsetup", "running wizard");
        input.wizardVersion = "4.2.0.17";
        calls.testDatabaseTables = TestDatabaseTables;
        calls.runPatchLibrary = RunPatchLibrary;
    }
    TaskResult Install(test::RecordingContext& context) {
        TaskResult result = InstallUpdate(input, context, calls);
        if (result.Succeeded())
            test::EngineSql(data, "clients",
                            "INSERT INTO clients VALUES (1, 'Петренко', 'Київ'), (2, 'Smith', 'Lviv')");
        return result;
    }
};

TEST(DemoDatabaseTest, InstallCreatesTheTablesUpdateRestructuresAndPatches) {
    DemoInstallation demo;
    test::TempEnvironment& env = demo.env;
    const std::string &app = demo.app, &data = demo.data;
    TaskInput& input = demo.input;
    const InstallCalls& calls = demo.calls;

    test::RecordingContext install;
    ASSERT_TRUE(demo.Install(install).Succeeded()) << install.Text();
    EXPECT_EQ(TableLines(install), (std::vector<std::string>{
                                       "Таблиця бази даних : '" + test::Native(data + "/clients.dat") + "' ...OK",
                                       "Таблиця бази даних : '" + test::Native(data + "/docs.dat") + "' ...OK",
                                       "Таблиця бази даних : '" + test::Native(data + "/orders.dat") + "' ...OK",
                                   }))
        << install.Text();
    // A file in a subfolder is named in the platform's form as well.
    EXPECT_NE(install.Text().find("'" + test::Native(app + "/help/index.htm") + "' ...OK"), std::string::npos)
        << install.Text();

    // The update as the vendor ships it, with the demo patch library.
    input.mode = SetupMode::UpdateFromFile;
    input.packageFile = DemoSet(env, "update", "70 {bin}/orvpatch.dll version=4.2.1.0\n");
    test::RecordingContext update;
    ASSERT_TRUE(InstallUpdate(input, update, calls).Succeeded()) << update.Text();
    // Delivered tables come by their file, tested datasets by their name.
    EXPECT_EQ(TableLines(update), (std::vector<std::string>{
                                      "Таблиця бази даних : '" + test::Native(data + "/notes.dat") + "' ...OK",
                                      "Таблиця бази даних : '" + test::Native(data + "/docs.dat") + "' ...OK",
                                      "Таблиця бази даних : '" + test::Native(data + "/clients") + "' ...OK",
                                      "Таблиця бази даних : '" + test::Native(data + "/docs") + "' ...OK",
                                      "Таблиця бази даних : '" + test::Native(data + "/notes") + "' ...OK",
                                      "Очікування виконання '" + test::Native(app + "/orvpatch.dll") + "' ...OK",
                                  }))
        << update.Text();
    // clients gained its phone field and kept its rows; docs came again
    // after a backup; the patch library ran once and is gone.
    EXPECT_EQ(test::Sqlite3(data + "/clients.dat", "SELECT * FROM clients ORDER BY Code"),
              "1|Петренко|Київ|\n2|Smith|Lviv|\n");
    EXPECT_EQ(test::Sqlite3(data + "/clients.dat", "SELECT group_concat(name) FROM pragma_table_info('clients')"),
              "Code,Name,City,phone\n");
    EXPECT_TRUE(FileExists(env.Path("backup/docs.dat.bkp").string()));
    EXPECT_EQ(test::Sqlite3(data + "/docs.dat", "PRAGMA user_version"), "2\n");
    EXPECT_EQ(test::Sqlite3(data + "/patchlog.dat", "SELECT * FROM patchlog"), "17|0\n");
    EXPECT_FALSE(FileExists(app + "/orvpatch.dll"));
}

// A backup copy of a table made into the database folder itself would be
// the table: an installation or update with such a backup folder is refused
// before anything is written, however the folder is named.
TEST(DemoDatabaseTest, ABackupFolderThatIsTheDatabaseFolderIsRefusedBeforeAnythingIsWritten) {
    DemoInstallation demo;
    test::RecordingContext install;
    ASSERT_TRUE(demo.Install(install).Succeeded()) << install.Text();
    // Windows makes symbolic links only for some users; there the folder
    // is not named through a link.
    std::vector<std::string> backups{demo.data, demo.data + "/"};
    const std::string link = demo.env.Path("data-link").string();
    std::error_code noLink;
    fs::create_directory_symlink(demo.data, link, noLink);
    if (!noLink) backups.push_back(link);
    TaskInput input = demo.input;
    input.mode = SetupMode::UpdateFromFile;
    input.packageFile = DemoSet(demo.env, "update");
    const auto before = FilesWithBytes(demo.env.Root());
    for (const std::string& backup : backups) {
        SCOPED_TRACE(backup);
        input.folders.backup = backup;
        test::RecordingContext update;
        EXPECT_EQ(InstallUpdate(input, update, demo.calls).outcome, TaskOutcome::Failed);
        EXPECT_EQ(update.lines.back(), "Тека резервних копій '" + backup + "' збігається з текою бази даних");
        EXPECT_EQ(FilesWithBytes(demo.env.Root()), before);
    }

    // A new installation into a database folder that does not exist yet.
    input = demo.input;
    input.folders = {demo.env.Path("app2").string(), demo.env.Path("app2/Backup").string(),
                     demo.env.Path("app2/Backup").string()};
    test::RecordingContext second;
    EXPECT_EQ(InstallUpdate(input, second, demo.calls).outcome, TaskOutcome::Failed);
    EXPECT_FALSE(fs::exists(demo.env.Path("app2")));
}

// A table that fails its check does not undo the update: the run goes on
// and completes, every failed table keeps the state it had, the protocol
// names each, the run ends done with errors, and the next run checks those
// tables again until they pass.
TEST(DemoDatabaseTest, AnUpdateWhoseTablesFailTheirCheckIsDoneWithErrors) {
    struct Case {
        const char* what;
        void (*spoil)(XmlDocument&);  // the delivered description, sealed again after it
        bool unsealed;                // the description's checksum is wrong
        bool held;                    // another process holds clients.dat during the update
        bool undescribed;             // the update delivers a table the description does not describe
        std::vector<std::string> failed;
    };
    const std::vector<std::string> all{"notes.dat", "docs.dat", "clients", "docs", "notes"};
    const Case cases[] = {
        {"a Size that is no number", [](XmlDocument& d) { d.root.children[0].children[0].SetAttr("Size", "2O"); },
         false, false, false, all},
        {"a filetype that is no number", [](XmlDocument& d) { d.root.SetAttr("filetype", "4x"); }, false, false, false,
         all},
        {"a checksum that does not match", nullptr, true, false, false, all},
        {"a table another process holds", nullptr, false, true, false, {"clients"}},
        {"a table the description does not describe", nullptr, false, false, true, {"extra.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoInstallation demo;
        test::RecordingContext install;
        ASSERT_TRUE(demo.Install(install).Succeeded()) << install.Text();
        Result<XmlDocument> description = LoadXmlFile((kDemoFolder / "update" / "orvana.dbs").string());
        ASSERT_TRUE(description);
        ASSERT_EQ(description->root.children[0].children[0].name, "field");
        if (c.spoil) c.spoil(*description);
        SealDescription(*description);
        if (c.unsealed) description->root.SetAttr("checksum", "12345");
        const std::string file = demo.env.WriteFile("spoilt/orvana.dbs", XmlText(*description));
        std::string extra = "97 " + file + " version=4.2.1.0\n";
        if (c.undescribed)
            extra += "20 " + demo.env.WriteFile("spoilt/extra.dat", "no table") + " name=extra.dat version=4.2.1.0\n";
        demo.input.mode = SetupMode::UpdateFromFile;
        demo.input.packageFile = DemoSet(demo.env, "update", extra, "97");
        const std::string clients = demo.data + "/clients.dat";
        const std::string clientsBefore = ReadFileBytes(clients).value_or("?");
        auto holder = c.held ? test::HoldExclusively(clients) : nullptr;

        test::RecordingContext update;
        const TaskResult result = InstallUpdate(demo.input, update, demo.calls);
        if (holder) holder->Finish();
        EXPECT_EQ(result.outcome, TaskOutcome::Succeeded) << update.Text();
        EXPECT_TRUE(result.withErrors);
        EXPECT_EQ(update.lines.back(), "Оновлення застосунку завершено з помилками !") << update.Text();
        std::vector<std::string> failed;
        for (const std::string& line : update.lines)
            if (line.starts_with("Таблиця бази даних : '") && line.ends_with("' ...Помилка"))
                failed.push_back(fs::path(line.substr(0, line.rfind("' ..."))).filename().string());
        EXPECT_EQ(failed, c.failed) << update.Text();
        // The rest of the update stays: the new program and library are in
        // place; a table that failed is as it was.
        EXPECT_EQ(ReadFileBytes(demo.app + "/orvana.exe"),
                  ReadFileBytes((fs::path(ORV_BIN_DIR) / "orvana-next.exe").string()));
        if (c.held || c.unsealed) {
            EXPECT_EQ(ReadFileBytes(clients).value_or("!"), clientsBefore);
        }
        const std::string settings = ReadFileBytes(demo.app + "/Orvana.ini").value_or("");
        EXPECT_NE(settings.find("UncheckedTables="), std::string::npos) << settings;

        // The next run checks them again; once they pass, nothing is left
        // to check. A table no description describes fails again.
        demo.input.packageFile = DemoSet(demo.env, "update");
        test::RecordingContext next;
        const TaskResult again = InstallUpdate(demo.input, next, demo.calls);
        ASSERT_TRUE(again.Succeeded()) << next.Text();
        EXPECT_EQ(again.withErrors, c.undescribed) << next.Text();
        for (const std::string& table : c.failed)
            EXPECT_NE(next.Text().find(table + "' ..."), std::string::npos) << table << "\n" << next.Text();
        const bool left =
            ReadFileBytes(demo.app + "/Orvana.ini").value_or("").find("UncheckedTables=") != std::string::npos;
        EXPECT_EQ(left, c.undescribed);
    }
}

}  // namespace
}  // namespace orv
