// The real wizard takes back an installation of the demo set, updated or
// not, started from beside the set or from the application folder, and
// also after it was killed half-way, in a home and system root of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Wait.h"
#include "common/TempEnvironment.h"
#include "WizardEnvironment.h"
#include "platform/ChildProcess.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;
using orv::platform::ChildProcess;

namespace {

const fs::path kDemo = fs::path(ORV_TEST_DATA) / ".." / ".." / "demo";
const fs::path kBin = ORV_BIN_DIR;

class UninstallE2eTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(orv::test::OutsideListing(realHome_), outsideBefore_); }
    void SetUp() override {
        wizardDir_ = temp_.Root() / "wizard";
        env_ = orv::test::WizardEnvironment(temp_, wizardDir_);
        // The system folders exist; the user has no desktop folder yet, so
        // the installation makes one for its shortcut.
        for (const char* folder : {"system/opt", "system/usr/local/share/applications", "system/var/lib"})
            fs::create_directories(temp_.Root() / folder);
        appDir_ = temp_.Root() / "system" / "opt" / "Kelmar" / "Orvana";
    }

    // Builds a demo recipe, without the packages whose file is named in
    // leaveOut, into a set with the real orvpack.
    fs::path BuildSet(const std::string& manifest, const fs::path& out, const std::string& leaveOut = {}) {
        const fs::path recipe = temp_.Root() / "sets" / manifest;
        fs::create_directories(recipe.parent_path());
        std::ifstream in(kDemo / manifest);
        std::ofstream copy(recipe);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#' || (!leaveOut.empty() && line.find(leaveOut) != std::string::npos))
                continue;
            // The files of the recipe are named relative to the demo folder.
            std::istringstream fields(line);
            std::string kind, file, rest;
            fields >> kind >> file;
            std::getline(fields, rest);
            if (!file.starts_with("{bin}/")) file = (kDemo / file).string();
            copy << kind << " " << file << rest << "\n";
        }
        copy.close();
        const std::string command = "'" + (kBin / "orvpack").string() + "' build '" + recipe.string() + "' -o '" +
                                    out.string() + "' >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    struct Run {
        int exitCode;
        std::string out, err;
    };
    Run Wizard(const fs::path& wizard, const std::vector<std::string>& args) {
        ChildProcess child(wizard, args, env_);
        EXPECT_TRUE(child.Started());
        const auto code = child.WaitExit(std::chrono::seconds(120));
        EXPECT_TRUE(code.has_value()) << "the wizard did not end";
        return {code.value_or(-1), child.Stdout(), child.Stderr()};
    }

    // Every file and folder of the test's own places, and both registry
    // stores by their contents (opening a store may create its file).
    // Copies of scopy in the temporary folder are another matter.
    std::string Snapshot() const {
        std::string text;
        for (const char* sub : {"home", "config", "data", "cache", "tmp", "system"}) {
            std::vector<std::string> entries;
            for (const auto& entry : fs::recursive_directory_iterator(temp_.Root() / sub)) {
                const std::string relative = fs::relative(entry.path(), temp_.Root()).string();
                if (relative.find("registry.sqlite") != std::string::npos || relative.ends_with("/kelmar") ||
                    relative.starts_with("tmp/scopy"))
                    continue;
                entries.push_back(relative + (entry.is_directory() ? "/" : " " + std::to_string(entry.file_size())));
            }
            std::sort(entries.begin(), entries.end());
            for (const std::string& e : entries) text += e + "\n";
        }
        for (auto root : {orv::platform::RegistryRoot::CurrentUser, orv::platform::RegistryRoot::LocalMachine}) {
            const auto store = orv::platform::Registry::Open(root, orv::platform::RegistryAccess::Read);
            text += "registry:\n" + (store ? store->Dump() : "");
        }
        return text;
    }

    // Read before temp_ moves HOME into the test's own folder.
    const std::string realHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string outsideBefore_ = orv::test::OutsideListing(realHome_);
    orv::test::TempEnvironment temp_;
    std::vector<std::string> env_;
    fs::path wizardDir_, appDir_;
};

TEST_F(UninstallE2eTest, AfterAnUpdateEverythingGoesAndNothingElse) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const fs::path update = BuildSet("update.manifest", temp_.Root() / "sets" / "update.inst");
    const std::string before = Snapshot();

    ASSERT_EQ(Wizard(wizardDir_ / "orvsetup", {"/install", "/desktop"}).exitCode, 0);
    ASSERT_TRUE(fs::is_directory(temp_.Root() / "home" / "Desktop"));
    const Run updated = Wizard(wizardDir_ / "orvsetup", {"/update", update.string()});
    ASSERT_EQ(updated.exitCode, 0) << updated.out << updated.err;
    ASSERT_TRUE(fs::exists(appDir_ / "Data" / "notes.dat")) << updated.out;
    // The update has added what it placed to the record.
    EXPECT_NE(orv::test::ReadAll(appDir_ / "orvsetup.uninst").find("notes.dat"), std::string::npos);

    const Run run = Wizard(wizardDir_ / "orvsetup", {"/uninst"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("...Помилка"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Застосунок «Orvana» вилучено з Вашого комп'ютера"), std::string::npos) << run.out;
    // The update's table, the desktop folder the installation made and the
    // empty application folders are gone with the rest.
    EXPECT_EQ(Snapshot(), before) << run.out;
}

// Installed where the wizard would not propose it, without folder keys,
// and removed by the wizard in the application folder.
TEST_F(UninstallE2eTest, TheWizardInTheApplicationFolderFindsItsInstallation) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst", "content-registry.xml");
    // The folder above the application folder is the user's; the record
    // names the folders of the installation, not the ones above them.
    appDir_ = temp_.Root() / "home" / "apps" / "app";
    fs::create_directories(appDir_.parent_path());
    const std::string before = Snapshot();
    ASSERT_EQ(Wizard(wizardDir_ / "orvsetup", {"/install", "/dir=" + appDir_.string()}).exitCode, 0);
    ASSERT_TRUE(fs::exists(appDir_ / "orvsetup"));

    const Run run = Wizard(appDir_ / "orvsetup", {"/uninst"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("...Помилка"), std::string::npos) << run.out;
    // The wizard's own file goes once it has ended, and its folder with it.
    EXPECT_TRUE(orv::test::WaitUntil([&] { return !fs::exists(appDir_); }, std::chrono::seconds(30))) << run.out;
    EXPECT_TRUE(orv::test::WaitUntil([&] { return Snapshot() == before; }, std::chrono::seconds(30)))
        << Snapshot() << "\n---\n"
        << before;
}

// Killed at a step of the uninstall, then run again: the second run finds
// the record and finishes the job.
TEST_F(UninstallE2eTest, AKilledUninstallIsFinishedByTheNextOne) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const std::string before = Snapshot();
    // The lines after which the first run is killed.
    const std::vector<std::string> steps = {
        "Вилучення застосунку",
        "Вилучення файлу '" + (appDir_ / "orvana.exe").string() + "'",
        "Очищення значення ключа реестру",
    };
    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        ASSERT_EQ(Wizard(wizardDir_ / "orvsetup", {"/install", "/desktop"}).exitCode, 0);
        {
            ChildProcess child(wizardDir_ / "orvsetup", {"/uninst"}, env_);
            ASSERT_TRUE(child.WaitForOutput(step, std::chrono::seconds(60))) << child.Stdout();
        }  // killed here
        const bool recordLeft = fs::exists(appDir_ / "orvsetup.uninst");
        if (recordLeft) {
            const Run run = Wizard(wizardDir_ / "orvsetup", {"/uninst"});
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_EQ(run.out.find("...Помилка"), std::string::npos) << run.out;
        }
        EXPECT_EQ(Snapshot(), before);
    }
}

}  // namespace
