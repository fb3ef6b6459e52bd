// The database pass inside real installs and updates from the demo sets:
// the tables are created and checked, an update restructures a table with
// its rows, delivers a changed one again after a backup and runs the patch
// library once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/RecordingContext.h"
#include "database/DatabaseFixtures.h"
#include "database/TestPass.h"
#include "engine/InstallUpdate.h"
#include "platform/ChildProcess.h"
#include "util/FileCtrlUtils.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

const fs::path kDemoFolder = fs::path(ORV_TEST_DATA) / ".." / ".." / "demo";

// The demo recipe with its own files made absolute, without the wizard
// (built only with the GUI), plus extra lines; returns the built set.
std::string DemoSet(const test::TempEnvironment& env, const std::string& manifest, const std::string& extra = {}) {
    std::ifstream recipe(kDemoFolder / manifest);
    std::string text, line;
    while (std::getline(recipe, line)) {
        std::istringstream in(line);
        std::string kind, file, options;
        if (!(in >> kind >> file) || kind[0] == '#' || kind == "8") continue;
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

TEST(DemoDatabaseTest, InstallCreatesTheTablesUpdateRestructuresAndPatches) {
    test::TempEnvironment env;
    const std::string app = env.Path("app").string(), data = env.Path("data").string();
    TaskInput input;
    input.mode = SetupMode::Install;
    input.folders = {app, data, env.Path("backup").string()};
    input.packageFile = DemoSet(env, "orvana.manifest");
    input.wizardPath = env.WriteFile("wizard/orvsetup", "running wizard");
    input.wizardVersion = "4.2.0.17";
    InstallCalls calls;
    calls.testDatabaseTables = TestDatabaseTables;
    calls.runPatchLibrary = RunPatchLibrary;

    test::RecordingContext install;
    ASSERT_TRUE(InstallUpdate(input, install, calls).Succeeded()) << install.Text();
    EXPECT_EQ(TableLines(install), (std::vector<std::string>{
                                       "Таблиця бази даних : '" + data + "/clients.dat' ...OK",
                                       "Таблиця бази даних : '" + data + "/docs.dat' ...OK",
                                       "Таблиця бази даних : '" + data + "/orders.dat' ...OK",
                                   }))
        << install.Text();
    test::EngineSql(data, "clients", "INSERT INTO clients VALUES (1, 'Петренко', 'Київ'), (2, 'Smith', 'Lviv')");

    // The update as the vendor ships it, with the demo patch library.
    input.mode = SetupMode::UpdateFromFile;
    input.packageFile = DemoSet(env, "update.manifest", "70 {bin}/orvpatch.dll version=4.2.1.0\n");
    test::RecordingContext update;
    ASSERT_TRUE(InstallUpdate(input, update, calls).Succeeded()) << update.Text();
    // Delivered tables come by their file, tested datasets by their name.
    EXPECT_EQ(TableLines(update), (std::vector<std::string>{
                                      "Таблиця бази даних : '" + data + "/notes.dat' ...OK",
                                      "Таблиця бази даних : '" + data + "/docs.dat' ...OK",
                                      "Таблиця бази даних : '" + data + "/clients' ...OK",
                                      "Таблиця бази даних : '" + data + "/docs' ...OK",
                                      "Таблиця бази даних : '" + data + "/notes' ...OK",
                                      "Очікування виконання '" + app + "/orvpatch.dll' ...OK",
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

}  // namespace
}  // namespace orv
