// Installs and updates from the demo package sets, built by the real orvpack
// from the recipes in demo/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/RecordingContext.h"
#include "common/TempEnvironment.h"
#include "engine/InstallUpdate.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// Runs one installation and two updates in a single temporary environment and checks the files on
// disk and the protocol lines after each. BuildDemoSet rewrites a demo recipe and has Orvpack turn
// it into a set, which goes to InstallUpdate as the package file. The three runs share one
// TaskInput and its folders, so their order matters: each starts from what the one before it left.
const fs::path kDemo = fs::path(ORV_TEST_DATA) / ".." / ".." / "demo";

// Returns void because ASSERT_EQ needs that; a failure ends only this helper, and the caller
// carries on. Callers put their own single quotes around paths, since args reaches the shell as it
// is.
void Orvpack(const std::string& args) {
    const std::string command = "'" ORV_BIN_DIR "/orvpack' " + args + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The recipe with its files made absolute. The wizard itself is left out:
// it is built only with the GUI, and the wizard tests cover its package.
std::string BuildDemoSet(const TempEnvironment& env, const std::string& manifest) {
    std::ifstream in(kDemo / manifest);
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, file, rest;
        words >> kind >> file;
        // Keeps the blank that follows the file name, which is why the output below puts no
        // separator before it: "20 a.dat x" leaves " x" here.
        std::getline(words, rest);
        // The empty check comes first because a blank line leaves kind without a first character.
        if (kind.empty() || kind[0] == '#' || kind == "8") continue;
        if (!file.starts_with("{bin}/")) file = (kDemo / file).string();
        out << kind << " " << file << rest << "\n";
    }
    const std::string copy = env.WriteFile(manifest, out.str());
    // Named after the manifest, so the installation's set and the update's set lie side by side.
    const std::string set = (env.Root() / (manifest + ".inst")).string();
    Orvpack("build '" + copy + "' -o '" + set + "'");
    return set;
}

// Returns whole lines, ending included, so comparing them with "...OK" also proves that each copy
// succeeded.
std::vector<std::string> Copied(const RecordingContext& context) {
    std::vector<std::string> copied;
    for (const std::string& line : context.lines)
        if (line.starts_with("Копіювання файлу '")) copied.push_back(line);
    return copied;
}

TEST(DemoSetsTest, InstallThenUpdateThenTheSameUpdateAgain) {
    TempEnvironment env;
    TaskInput input;
    input.mode = SetupMode::Install;
    input.folders = {env.Path("app").string(), env.Path("data").string(), env.Path("backup").string()};
    input.packageFile = BuildDemoSet(env, "orvana.manifest");
    input.wizardPath = env.WriteFile("wizard/orvsetup", "running wizard");
    input.wizardVersion = "4.2.0.17";
    std::vector<std::vector<std::string>> tested;
    InstallCalls calls;
    calls.testDatabaseTables = [&](const std::vector<std::string>& tables, const std::string&, const TaskInput&,
                                   TaskContext&) -> std::vector<std::string> {
        tested.push_back(tables);
        return {};
    };

    RecordingContext install;
    ASSERT_TRUE(InstallUpdate(input, install, calls).Succeeded()) << install.Text();
    // Every file as orvpack itself unpacks it.
    Orvpack("extract '" + input.packageFile + "' '" + env.Path("extracted").string() + "'");
    for (const char* name : {"orvana.exe", "readme.txt", "licence.txt", "orvana.tpl", "liborvcore.so"})
        EXPECT_EQ(ReadAll(env.Path("app") / name), ReadAll(env.Path("extracted") / name)) << name;
    EXPECT_EQ(ReadAll(env.Path("app/help/index.htm")), ReadAll(env.Path("extracted/help/index.htm")));
    for (const char* name : {"docs.dat", "clients.dat", "orders.dat", "orvana.dbs"})
        EXPECT_EQ(ReadAll(env.Path("data") / name), ReadAll(env.Path("extracted") / name)) << name;
    EXPECT_EQ(install.lines.back(), "Встановлення застосунку завершено !");

    input.mode = SetupMode::UpdateFromFile;
    input.packageFile = BuildDemoSet(env, "update.manifest");
    RecordingContext update;
    // Drops what the installation recorded, so that the count below covers the update alone.
    tested.clear();
    ASSERT_TRUE(InstallUpdate(input, update, calls).Succeeded()) << update.Text();
    const auto app = [&](const char* name) {
        return "Копіювання файлу '" + (env.Path("app") / name).string() + "' ...OK";
    };
    const auto data = [&](const char* name) {
        return "Копіювання файлу '" + (env.Path("data") / name).string() + "' ...OK";
    };
    // The order is part of the check: docs.dat was installed before, and it comes last as a table
    // delivered again.
    EXPECT_EQ(Copied(update),
              (std::vector<std::string>{app("orvana.exe"), data("notes.dat"), app("liborvcore.so"), data("docs.dat")}));
    EXPECT_EQ(ReadAll(env.Path("app/orvana.exe")), ReadAll(ORV_BIN_DIR "/orvana-next.exe"));
    // Nothing has changed the table since the installation, so its backup must equal the demo's
    // original file.
    EXPECT_EQ(ReadAll(env.Path("backup/docs.dat.bkp")), ReadAll(kDemo / "set/docs.dat"));
    ASSERT_EQ(tested.size(), 1u);
    EXPECT_EQ(update.lines.back(), "Оновлення застосунку завершено !");

    // Same set and folders again: the first update has already brought the files up to date, so no
    // copy line may appear.
    RecordingContext again;
    ASSERT_TRUE(InstallUpdate(input, again, calls).Succeeded()) << again.Text();
    EXPECT_TRUE(Copied(again).empty()) << again.Text();
    EXPECT_EQ(again.lines.back(), "Нові пакети даних для оновлення відсутні !");
}

}  // namespace
}  // namespace orv::test
