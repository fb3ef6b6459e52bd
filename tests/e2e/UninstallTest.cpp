// The real wizard takes back an installation of the demo set, updated or
// not, started from beside the set or from the application folder, and
// also after it was killed half-way, in a home and system root of its own.
#include <gtest/gtest.h>

#include <unistd.h>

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
#include "platform/ForkedChild.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;
using orv::platform::ChildProcess;

namespace {

using orv::test::kBin;
using orv::test::kDemo;

class UninstallE2eTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(orv::test::OutsideListing(realHome_), outsideBefore_); }
    void SetUp() override {
        wizardDir_ = temp_.Root() / "wizard";
        env_ = orv::test::WizardEnvironment(temp_, wizardDir_);
        // The system folders exist; the user has no desktop folder yet, so
        // the installation makes one for its shortcut.
        for (const char* folder : {"system/opt", "system/usr/local/share/applications", "system/etc/xdg",
                                   "system/var/lib", "system/var/opt"})
            fs::create_directories(temp_.Root() / folder);
        appDir_ = temp_.Root() / "system" / "opt" / "Kelmar" / "Orvana";
        // An installation for all users keeps its database apart.
        dataDir_ = temp_.Root() / "system" / "var" / "opt" / "Kelmar" / "Orvana" / "Data";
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
    fs::path wizardDir_, appDir_, dataDir_;
};

TEST_F(UninstallE2eTest, AfterAnUpdateEverythingGoesAndNothingElse) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const fs::path update = BuildSet("update.manifest", temp_.Root() / "sets" / "update.inst");
    const std::string before = Snapshot();

    ASSERT_EQ(Wizard(wizardDir_ / "orvsetup", {"/install", "/desktop"}).exitCode, 0);
    ASSERT_TRUE(fs::is_directory(temp_.Root() / "home" / "Desktop"));
    const Run updated = Wizard(wizardDir_ / "orvsetup", {"/update", update.string()});
    ASSERT_EQ(updated.exitCode, 0) << updated.out << updated.err;
    ASSERT_TRUE(fs::exists(dataDir_ / "notes.dat")) << updated.out;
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

// An installation into a folder of the user's choice makes the folders
// above it that are missing; the uninstall takes them too, and never one
// that was there before, nor one that now holds something else.
TEST_F(UninstallE2eTest, TheFoldersMadeForAChosenFolderGoAndThoseThatWereThereStay) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const fs::path home = temp_.Root() / "home";
    struct Case {
        const char* what;
        fs::path app;       // the chosen folder
        fs::path gone;      // the outermost folder that goes with it
        fs::path kept;      // the innermost folder that stays
        fs::path userFile;  // put there after the installation, if any
    };
    const Case cases[] = {
        {"every parent missing", home / "Made" / "Deeper" / "Orvana", home / "Made", home, {}},
        {"a parent that was there",
         home / "Existing" / "Made" / "Orvana",
         home / "Existing" / "Made",
         home / "Existing",
         {}},
        {"a made parent that the user filled", home / "Filled" / "Made" / "Orvana", home / "Filled" / "Made" / "Orvana",
         home / "Filled" / "Made", home / "Filled" / "Made" / "notes.txt"},
    };
    fs::create_directories(home / "Existing");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Run installed = Wizard(wizardDir_ / "orvsetup", {"/install", "/dir=" + c.app.string()});
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
        ASSERT_TRUE(fs::exists(c.app / "orvana.exe"));
        if (!c.userFile.empty()) std::ofstream(c.userFile) << "the user's";

        const Run run = Wizard(wizardDir_ / "orvsetup", {"/uninst"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("...Помилка"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(c.gone)) << run.out;
        EXPECT_TRUE(fs::is_directory(c.kept));
        if (!c.userFile.empty()) {
            EXPECT_EQ(orv::test::ReadAll(c.userFile), "the user's");
        }
    }
}

// The wizard in the application folder, as the menu starts it, leaves that
// folder only once it has ended: the folders made above it go then.
TEST_F(UninstallE2eTest, TheFoldersMadeForAChosenFolderGoAfterTheWizardInItHasEnded) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const fs::path made = temp_.Root() / "home" / "Made";
    const fs::path app = made / "Deeper" / "Orvana";
    ASSERT_EQ(Wizard(wizardDir_ / "orvsetup", {"/install", "/dir=" + app.string()}).exitCode, 0);
    ASSERT_TRUE(fs::exists(app / "orvsetup"));

    const Run run = Wizard(app / "orvsetup", {"/uninst"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(orv::test::WaitUntil([&] { return !fs::exists(made); }, std::chrono::seconds(30))) << run.out;
    EXPECT_TRUE(fs::is_directory(temp_.Root() / "home"));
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

// Killed at any step of the uninstall, then run again when the record is
// left: the second run finds the record and finishes the job, and either
// way nothing is left behind, no empty key or folder either.
TEST_F(UninstallE2eTest, AKilledUninstallIsFinishedByTheNextOne) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const std::string before = Snapshot();
    ASSERT_EQ(Wizard(wizardDir_ / "orvsetup", {"/install", "/desktop"}).exitCode, 0);
    const Run whole = Wizard(wizardDir_ / "orvsetup", {"/uninst"});
    ASSERT_EQ(whole.exitCode, 0) << whole.out;
    // The lines after which the first run is killed: each step's line up to
    // its verdict. The record's own step is left out: its folder can go only
    // once the record is gone, and a kill between the two, which follow one
    // another directly, leaves the empty application folder with nothing
    // that names it.
    std::vector<std::string> steps;
    std::istringstream lines(whole.out);
    for (std::string line; std::getline(lines, line);) {
        const auto verdict = line.rfind(" ...");
        if ((line.starts_with("Вилучення") || line.starts_with("Очищення")) &&
            line.find("orvsetup.uninst'") == std::string::npos)
            steps.push_back(line.substr(0, verdict));
    }
    ASSERT_GT(steps.size(), 10u) << whole.out;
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

// A record that names an item of a kind this wizard does not know, and a
// shortcut item with no folder, which no run can ever act on: the uninstall
// says so once and removes the rest, the record included, instead of
// ending "not fully removed" at every run for good.
TEST_F(UninstallE2eTest, AnItemNoRunCanActOnIsReportedOnceAndDropped) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const std::string before = Snapshot();
    ASSERT_EQ(Wizard(wizardDir_ / "orvsetup", {"/install"}).exitCode, 0);
    const fs::path record = appDir_ / "orvsetup.uninst";
    std::string text = orv::test::ReadAll(record);
    const auto end = text.rfind("</packet>");
    ASSERT_NE(end, std::string::npos) << text;
    text.insert(end, "  <item PlaceType=\"12\" NameRoot=\"" + appDir_.string() +
                         "\" NameValue=\"x\"/>\n  <item PlaceType=\"6\" NameValue=\"x:evil\"/>\n");
    std::ofstream(record, std::ios::binary | std::ios::trunc) << text;

    const Run first = Wizard(wizardDir_ / "orvsetup", {"/uninst"});
    EXPECT_NE(first.exitCode, 0) << first.out;
    for (const std::string& line : {std::string("Елемент невідомого виду 12 у файлі з даними для вилучення пропущено"),
                                    std::string("Відмовлено: 'x:evil' не є ім'ям файлу в теці ''"),
                                    std::string("Застосунок «Orvana» вилучено не повністю")})
        EXPECT_NE(first.out.find(line), std::string::npos) << line << "\n" << first.out;
    // Everything else went, the record and the folders with it: a second
    // run has nothing left to report.
    EXPECT_EQ(Snapshot(), before) << first.out;
}

// A record the wizard finds beside itself, with no installation there, is
// a file anyone may have put there: what it names outside its own folder
// (a file of another user, another program's autostart value) stays, the
// protocol says why, and the exit code says the uninstall was not done.
TEST_F(UninstallE2eTest, ARecordBesideTheWizardReachesNothingOutsideItsFolder) {
    const fs::path victim = temp_.Root() / "home" / "victim";
    fs::create_directories(victim);
    std::ofstream(victim / "a.txt") << "someone's file";
    const std::string run = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    using orv::platform::RegistryRoot;
    ASSERT_TRUE(orv::platform::Registry::Open(RegistryRoot::CurrentUser, orv::platform::RegistryAccess::Write)
                    ->WriteValue(run, "Other", {orv::platform::RegistryType::String, "/usr/bin/other"}));
    std::ofstream(wizardDir_ / "orvsetup.uninst")
        << "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<packet filetype=\"5\">\n"
        << "  <item PlaceType=\"4\" NameRoot=\"" << victim.string() << "\" NameValue=\"a.txt\"/>\n"
        << "  <item PlaceType=\"7\" NameRoot=\"" << victim.string() << "\" NameValue=\"ORVData\"/>\n"
        << "  <item PlaceType=\"2\" RegKeyHandle=\"2147483649\" NameRoot=\"" << run << "\" NameValue=\"Other\"/>\n"
        << "</packet>\n";

    const Run uninstall = Wizard(wizardDir_ / "orvsetup", {"/uninst"});
    EXPECT_NE(uninstall.exitCode, 0) << uninstall.out;
    EXPECT_TRUE(fs::exists(victim / "a.txt"));
    EXPECT_TRUE(orv::platform::Registry::Open(RegistryRoot::CurrentUser, orv::platform::RegistryAccess::Read)
                    ->ReadValue(run, "Other")
                    .has_value());
    for (const std::string& line :
         {"Відмовлено: '" + (victim / "a.txt").string() + "' лежить поза теками застосунку «Orvana»",
          "Відмовлено: '" + victim.string() + "' лежить поза теками застосунку «Orvana»",
          "Відмовлено: значення реєстру '" + run + "' 'Other' не належить застосунку «Orvana»",
          std::string("Застосунок «Orvana» вилучено не повністю")})
        EXPECT_NE(uninstall.out.find(line), std::string::npos) << line << "\n" << uninstall.out;
}

// Someone has put a link in place of the installation's database folder,
// to a folder of tables that are not the installation's: the uninstall
// removes nothing where the link leads, and says so. The database lies in
// the application folder, as a folder given on the command line places it
// (the database folder of an installation for all users lies apart, in a
// folder only root may change).
TEST_F(UninstallE2eTest, ALinkInPlaceOfTheDatabaseFolderLeadsTheUninstallNowhere) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    ASSERT_EQ(Wizard(wizardDir_ / "orvsetup", {"/install", "/dir=" + appDir_.string()}).exitCode, 0);
    const fs::path data = appDir_ / "Data";
    ASSERT_TRUE(fs::exists(data / "clients.dat"));
    const fs::path victim = temp_.Root() / "home" / "tables";
    fs::rename(data, victim);
    fs::create_directory_symlink(victim, data);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(victim)) kept.push_back(entry.path());

    const Run uninstall = Wizard(wizardDir_ / "orvsetup", {"/uninst"});
    EXPECT_NE(uninstall.exitCode, 0) << uninstall.out;
    for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_NE(uninstall.out.find("Відмовлено: '" + (data / "clients.dat").string() +
                                 "' веде через посилання, за яким вилучення не йде"),
              std::string::npos)
        << uninstall.out;
    EXPECT_NE(uninstall.out.find("Застосунок «Orvana» вилучено не повністю"), std::string::npos) << uninstall.out;
    // The link stays as it was: it is no file of the installation either.
    EXPECT_TRUE(fs::is_symlink(data));
}

// Another local user holds a shared lock on the installed program, which
// anyone who may read it can take. Here the system removes a file whoever
// holds it open, so the lock stops nothing: everything goes.
TEST_F(UninstallE2eTest, AnotherUsersLockOnTheProgramDoesNotStopTheUninstall) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const std::string before = Snapshot();
    ASSERT_EQ(Wizard(wizardDir_ / "orvsetup", {"/install"}).exitCode, 0);
    const fs::path program = appDir_ / "orvana.exe";
    ASSERT_TRUE(fs::exists(program));
    orv::test::ForkedChild holder([&] {
        // Opened first: the test's folders are its own user's alone. The
        // lock is then taken by a process of another user where the test
        // may become one.
        static int fd = -1;
        fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || (::geteuid() == 0 && ::setuid(65534) != 0)) return false;
        return ::flock(fd, LOCK_SH) == 0;
    });
    ASSERT_TRUE(holder.Ready());

    const Run uninstall = Wizard(wizardDir_ / "orvsetup", {"/uninst"});
    EXPECT_EQ(uninstall.exitCode, 0) << uninstall.out << uninstall.err;
    EXPECT_EQ(uninstall.out.find("...Помилка"), std::string::npos) << uninstall.out;
    EXPECT_FALSE(fs::exists(program));
    EXPECT_EQ(Snapshot(), before) << uninstall.out;
}

}  // namespace
