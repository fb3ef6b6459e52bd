// The real wizard installs and updates Orvana from the demo package sets,
// without a screen, in a home and system root of its own.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/DesktopEntry.h"
#include "common/PeerServers.h"
#include "common/RangeServer.h"
#include "common/TrickleServer.h"
#include "database/HeldTable.h"
#include "Wait.h"
#include "common/TempEnvironment.h"
#include "WizardEnvironment.h"
#include "packages/PackageRecord.h"
#include "packages/PackageSet.h"
#include "packages/PackageSetWriter.h"
#include "packages/VersionKey.h"
#include "platform/ChildProcess.h"
#include "platform/ForkedChild.h"
#include "platform/Instance.h"
#include "platform/Paths.h"
#include "platform/Window.h"
#include "platform/Registry.h"
#include "util/ProductKeys.h"
#include "util/XmlPacket.h"

namespace fs = std::filesystem;
using orv::platform::ChildProcess;

namespace {

using orv::test::kBin;
using orv::test::kDemo;

using orv::test::ReadAll;

// The table's fields and rows as the sqlite3 shell dumps them; the
// indexes, which the check after placing may build again, are left out.
std::string SqliteDump(const fs::path& table) {
    const fs::path copy = table.string() + ".dump.txt";
    const std::string command = "sqlite3 -readonly '" + table.string() + "' .dump > '" + copy.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(copy);
    std::string text;
    for (std::string line; std::getline(in, line);)
        if ((line.starts_with("CREATE TABLE ") || line.starts_with("INSERT INTO ")) &&
            line.find("orv_indexes") == std::string::npos)
            text += line + "\n";
    fs::remove(copy);
    return text;
}

// Paths of every file below folder, relative to it, sorted.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// Folders outside the test's own that a wrong location would write into.
std::vector<fs::path> OutsidePlaces() {
    std::vector<fs::path> places = {"/opt/Kelmar",
                                    "/var/lib/kelmar",
                                    "/usr/local/share/applications/Kelmar",
                                    "/usr/local/share/applications/kelmar",
                                    "/etc/xdg/menus/applications-merged",
                                    "/usr/local/share/desktop-directories"};
    if (const char* home = std::getenv("HOME")) {
        places.push_back(fs::path(home) / ".config/kelmar");
        places.push_back(fs::path(home) / ".config/menus/applications-merged");
        places.push_back(fs::path(home) / ".local/share/applications/Kelmar");
        places.push_back(fs::path(home) / ".local/share/applications/kelmar");
        places.push_back(fs::path(home) / ".local/share/desktop-directories");
        places.push_back(fs::path(home) / ".local/share/Kelmar");
    }
    return places;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const fs::path& place : OutsidePlaces()) outsideBefore_.push_back(FilesBelow(place));
        wizardDir_ = temp_.Root() / "wizard";
        env_ = orv::test::WizardEnvironment(temp_, wizardDir_);
        appDir_ = temp_.Root() / "apps" / "Orvana";
        // The folders every system and every user's desktop already have.
        for (const char* folder : {"system/opt", "system/usr/local/share/applications", "system/etc/xdg",
                                   "system/var/lib", "system/var/opt", "home/Desktop"})
            fs::create_directories(temp_.Root() / folder);
    }
    void TearDown() override {
        // The home and system root of the test were the only places touched.
        const std::vector<fs::path> places = OutsidePlaces();
        for (std::size_t i = 0; i < places.size(); ++i)
            EXPECT_EQ(FilesBelow(places[i]), outsideBefore_[i]) << places[i];
    }

    // Builds a demo recipe into a set file with the real orvpack.
    fs::path BuildSet(const std::string& manifest, const fs::path& out) {
        orv::test::BuildDemoSet(manifest, out);
        return out;
    }

    using Run = orv::test::WizardRun;
    Run Wizard(const std::vector<std::string>& args) { return WizardAt(wizardDir_ / "orvsetup", args, env_); }
    Run WizardAt(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
        return orv::test::RunWizard(program, args, env);
    }

    void KillAt(const std::vector<std::string>& args, const std::string& line);

    orv::test::TempEnvironment temp_;
    std::vector<std::string> env_;
    fs::path wizardDir_, appDir_;
    std::vector<std::vector<std::string>> outsideBefore_;
};

TEST_F(InstallTest, InstallPlacesEveryPackageByteExactAndWritesItsRecord) {
    const fs::path set = BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const Run run = Wizard({"/install", "/dir=" + appDir_.string(), "/desktop"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Встановлення застосунку «Orvana»\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Встановлення застосунку завершено !"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("...Помилка"), std::string::npos) << run.out;

    // Every package as orvpack extracts it: the database files below Data,
    // everything else in the application folder; content packets are no files.
    const fs::path extracted = temp_.Root() / "extracted";
    ASSERT_EQ(std::system(("'" + (kBin / "orvpack").string() + "' extract '" + set.string() + "' '" +
                           extracted.string() + "' >/dev/null")
                              .c_str()),
              0);
    orv::TORVPackages packages;
    ASSERT_TRUE(packages.LoadFromFile(set.string()));
    std::vector<std::string> contentPackets;
    for (std::size_t i = 0; i < packages.Count(); ++i)
        if (packages[i].Record.Kind >= 98) contentPackets.push_back(packages[i].Name());
    ASSERT_EQ(contentPackets.size(), 2u);
    const std::vector<std::string> files = FilesBelow(extracted);
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        if (std::find(contentPackets.begin(), contentPackets.end(), file) != contentPackets.end()) continue;
        fs::path installed = appDir_ / file;
        if (!fs::exists(installed)) installed = appDir_ / "Data" / file;
        ASSERT_TRUE(fs::exists(installed)) << file;
        // Tables are checked once placed, which may touch their file: they
        // are compared by their contents as the sqlite3 shell dumps them.
        if (installed.extension() == ".dat")
            EXPECT_EQ(SqliteDump(installed), SqliteDump(extracted / file)) << file;
        else
            EXPECT_TRUE(ReadAll(installed) == ReadAll(extracted / file)) << file;
    }
    EXPECT_EQ(fs::status(appDir_ / "orvana.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    // The record's checksum is the packet checksum of its text as it was
    // rendered with the seed in place of the checksum.
    const std::string record = ReadAll(appDir_ / "orvsetup.uninst");
    std::smatch stored;
    ASSERT_TRUE(std::regex_search(record, stored, std::regex("checksum=\"(-?[0-9]+)\""))) << record;
    const std::string seeded = stored.prefix().str() + "checksum=\"" +
                               std::to_string(static_cast<std::int32_t>(orv::ChecksumSeed)) + "\"" +
                               stored.suffix().str();
    EXPECT_EQ(static_cast<std::int32_t>(orv::PacketCrc(seeded)), std::stoi(stored[1].str()));
    EXPECT_NE(record.find("NameValue=\"orvsetup.uninst\""), std::string::npos) << "the record names itself";

    // The folder keys in the machine's registry store (the test's system
    // root can be written, so the wizard installs for all users), the
    // program group and the desktop copy, which the desktop's own validator
    // accepts.
    const auto store =
        orv::platform::Registry::Open(orv::platform::RegistryRoot::LocalMachine, orv::platform::RegistryAccess::Read);
    ASSERT_TRUE(store);
    const std::string dump = store->Dump();
    for (const char* value : {"ORVRoot", "ORVData", "ORVBackup", "Path"})
        EXPECT_NE(dump.find(value), std::string::npos) << value << "\n" << dump;
    EXPECT_NE(dump.find(appDir_.string()), std::string::npos) << dump;
    const fs::path group = temp_.Root() / "system/usr/local/share/applications/kelmar/orvana";
    const std::vector<fs::path> entries = {group / "orvana.desktop", temp_.Root() / "home/Desktop/orvana.desktop"};
    for (const fs::path& entry : entries) {
        ASSERT_TRUE(fs::exists(entry)) << entry << "\n" << run.out;
        EXPECT_EQ(orv::test::ValidateDesktopEntry(temp_, entry), "") << entry;
        EXPECT_NE(ReadAll(entry).find((appDir_ / "orvana.exe").string()), std::string::npos) << ReadAll(entry);
        // A desktop shows the icon the set delivered, from its icon theme,
        // and starts the entry without asking whether it may.
        EXPECT_NE(ReadAll(entry).find("\nIcon=kelmar-orvana\n"), std::string::npos) << ReadAll(entry);
        EXPECT_NE(fs::status(entry).permissions() & fs::perms::owner_exec, fs::perms::none) << entry;
    }
    EXPECT_TRUE(fs::is_regular_file(appDir_ / "orvana.png"));
    EXPECT_EQ(ReadAll(temp_.Root() / "system/usr/local/share/icons/hicolor/64x64/apps/kelmar-orvana.png"),
              ReadAll(appDir_ / "orvana.png"));
}

TEST_F(InstallTest, UpdatePlacesOnlyWhatIsNewerAndThenNothing) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    // Into the folder the wizard proposes: the system-wide one, since the
    // test's system root can be written.
    appDir_ = temp_.Root() / "system" / "opt" / "Kelmar" / "Orvana";
    ASSERT_EQ(Wizard({"/install"}).exitCode, 0);
    ASSERT_TRUE(fs::exists(appDir_ / "orvana.exe"));
    const std::string oldExe = ReadAll(appDir_ / "orvana.exe");
    const std::string readme = ReadAll(appDir_ / "readme.txt");

    const fs::path update = BuildSet("update.manifest", temp_.Root() / "sets" / "update.inst");
    Run run = Wizard({"/update", update.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Копіювання файлу '" + (appDir_ / "orvana.exe").string() + "' ...OK"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Оновлення застосунку завершено !"), std::string::npos) << run.out;
    EXPECT_NE(ReadAll(appDir_ / "orvana.exe"), oldExe);
    EXPECT_EQ(ReadAll(appDir_ / "readme.txt"), readme) << "application files are never updated";

    run = Wizard({"/update", update.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Нові пакети даних для оновлення відсутні !"), std::string::npos) << run.out;
}

// An update adds what it placed to the installation's uninstall record.
// Where that record is gone, nothing it placed could ever be uninstalled:
// the update says why, is undone and ends with 1.
TEST_F(InstallTest, AnUpdateWithoutARecordToAddToIsUndone) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    appDir_ = temp_.Root() / "system" / "opt" / "Kelmar" / "Orvana";
    ASSERT_EQ(Wizard({"/install"}).exitCode, 0);
    const fs::path record = appDir_ / "orvsetup.uninst";
    ASSERT_TRUE(fs::remove(record));
    const std::vector<std::string> files = FilesBelow(appDir_);
    const std::string oldExe = ReadAll(appDir_ / "orvana.exe");

    const fs::path update = BuildSet("update.manifest", temp_.Root() / "sets" / "update.inst");
    const Run run = Wizard({"/update", update.string()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Відсутній файл з даними для вилучення застосунку «Orvana» '" + record.string() +
                           "': без нього оновлені файли не можна було б вилучити, тому оновлення скасовано"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Оновлення застосунку завершено !"), std::string::npos) << run.out;
    EXPECT_EQ(ReadAll(appDir_ / "orvana.exe"), oldExe);
    EXPECT_EQ(FilesBelow(appDir_), files);
}

// A table that another program holds (another user of a shared database)
// fails its check, and the update is still done: the new program stays,
// the run says it ended with errors and exits with 3. The next update, with
// the table free, checks it again and ends with 0.
TEST_F(InstallTest, AnUpdateWithATableHeldElsewhereIsDoneWithErrorsAndExitsWithThree) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    ASSERT_EQ(Wizard({"/install", "/dir=" + appDir_.string()}).exitCode, 0);
    const std::string oldExe = ReadAll(appDir_ / "orvana.exe");
    const fs::path clients = appDir_ / "Data" / "clients.dat";
    ASSERT_TRUE(fs::exists(clients));
    const std::string clientsBefore = ReadAll(clients);

    const fs::path update = BuildSet("update.manifest", temp_.Root() / "sets" / "update.inst");
    auto holder = orv::test::HoldExclusively(clients.string());
    Run run = Wizard({"/update", update.string()});
    holder->Finish();
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.out.find("Таблиця бази даних : '" + (appDir_ / "Data" / "clients").string() + "' ...Помилка\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Оновлення застосунку завершено з помилками !"), std::string::npos) << run.out;
    EXPECT_NE(ReadAll(appDir_ / "orvana.exe"), oldExe);
    EXPECT_EQ(ReadAll(clients), clientsBefore);

    run = Wizard({"/update", update.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Таблиця бази даних : '" + (appDir_ / "Data" / "clients").string() + "' ...OK\n"),
              std::string::npos)
        << run.out;
}

// Everything an installation may touch in the test's own places: the files
// and folders of the home, data, temporary and system folders, and the
// registry stores by their contents (opening a store may create its file).
std::string Snapshot(const orv::test::TempEnvironment& env) {
    std::string text;
    for (const char* sub : {"home", "config", "data", "cache", "tmp", "system"}) {
        const fs::path folder = env.Root() / sub;
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string relative = fs::relative(entry.path(), env.Root()).string();
            // The registry stores are compared by their contents below.
            if (relative.find("registry.sqlite") != std::string::npos || relative.ends_with("/kelmar")) continue;
            entries.push_back(relative + (entry.is_directory() ? "/" : " " + std::to_string(entry.file_size())));
        }
        std::sort(entries.begin(), entries.end());
        for (const std::string& e : entries) text += e + "\n";
    }
    for (auto root : {orv::platform::RegistryRoot::CurrentUser, orv::platform::RegistryRoot::LocalMachine}) {
        const auto store = orv::platform::Registry::Open(root, orv::platform::RegistryAccess::Read);
        text += "registry " + std::to_string(static_cast<std::uint32_t>(root)) + ":\n" + (store ? store->Dump() : "");
    }
    return text;
}

TEST_F(InstallTest, UninstallTakesBackEverythingTheInstallationPlaced) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const std::string before = Snapshot(temp_);
    Run run = Wizard({"/install", "/desktop"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_NE(Snapshot(temp_), before);

    run = Wizard({"/uninst"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Застосунок «Orvana» вилучено з Вашого комп'ютера"), std::string::npos) << run.out;
    EXPECT_EQ(Snapshot(temp_), before) << run.out;
}

// The desktop finds the installation as it finds any program: GLib's
// launcher starts the application by its entry's ID, and the command of the
// menu's uninstall entry, run as a desktop runs it, takes everything back.
TEST_F(InstallTest, TheDesktopStartsTheApplicationAndTheUninstallEntryRemovesIt) {
    const fs::path launcher = orv::test::FindTool("gtk-launch");
    if (launcher.empty() || orv::test::FindTool("Xvfb").empty()) GTEST_SKIP() << "gtk-launch or Xvfb is not installed";
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const std::string before = Snapshot(temp_);
    const Run run = Wizard({"/install"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    // The launcher needs a display; the server writes the number of the
    // display it took to its stdout.
    orv::platform::ChildProcess xvfb("/usr/bin/Xvfb",
                                     {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {});
    ASSERT_TRUE(orv::test::WaitUntil([&xvfb] { return xvfb.Stdout().find('\n') != std::string::npos; }))
        << xvfb.Stderr();
    std::vector<std::string> env = env_;
    env.push_back("DISPLAY=:" + xvfb.Stdout().substr(0, xvfb.Stdout().find('\n')));
    // Root's entries are in the system's folder of shared data.
    env.push_back("XDG_DATA_DIRS=" + (temp_.Root() / "system/usr/local/share").string());
    {
        // The application inherits the launcher's output, which this test
        // must not wait to be closed: the launcher writes to a file instead.
        const fs::path said = temp_.Root() / "launch.txt";
        orv::platform::ChildProcess launch(
            "/bin/sh", {"-c", "exec '" + launcher.string() + "' kelmar-orvana-orvana >'" + said.string() + "' 2>&1"},
            env);
        const auto code = launch.WaitExit();
        ASSERT_EQ(code, 0) << ReadAll(said);
    }
    ASSERT_TRUE(orv::test::WaitUntil([] { return orv::platform::WindowExists("TRelmo"); }))
        << "the application did not start";
    ASSERT_TRUE(orv::platform::PostWindowMessage("TRelmo", "close"));
    ASSERT_TRUE(orv::test::WaitUntil([] { return !orv::platform::WindowExists("TRelmo"); }));

    // The uninstall entry's command, without a display, runs the task to its end.
    const fs::path uninstallEntry =
        temp_.Root() / "system/usr/local/share/applications/kelmar/orvana/vyluchyty-orvana.desktop";
    EXPECT_EQ(orv::test::ValidateDesktopEntry(temp_, uninstallEntry), "");
    const std::string entry = ReadAll(uninstallEntry);
    const auto at = entry.find("\nExec=");
    ASSERT_NE(at, std::string::npos) << entry;
    const std::string command = entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
    EXPECT_NE(entry.find("\nName=Вилучити Orvana\n"), std::string::npos) << entry;
    orv::platform::ChildProcess uninstall("/bin/sh", {"-c", command}, env_);
    const auto code = uninstall.WaitExit(std::chrono::seconds(60));
    EXPECT_EQ(code, 0) << uninstall.Stdout() << uninstall.Stderr();
    EXPECT_EQ(Snapshot(temp_), before) << uninstall.Stdout();
}

// Another program that holds the machine's registry store (its lock, or a
// write transaction of SQLite) does not turn root's installation for all
// users into one for root alone: the step that writes the machine's values
// fails with the store's own message within seconds, the installation is
// rolled back, and the wizard ends with 1.
TEST_F(InstallTest, AMachineStoreHeldByAnotherProgramFailsTheInstallationWithinSeconds) {
    using orv::platform::RegistryRoot;
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    // The store exists, as after any earlier installation for all users.
    ASSERT_TRUE(orv::platform::Registry::Open(RegistryRoot::LocalMachine, orv::platform::RegistryAccess::Write));
    const std::string before = Snapshot(temp_);
    const std::pair<const char*, std::function<bool()>> holders[] = {
        {"the store's lock",
         [] {
             return orv::test::HoldFileLock(orv::platform::RegistryStorePath(RegistryRoot::LocalMachine).string() +
                                            ".lock");
         }},
        {"a write transaction",
         [] {
             sqlite3* db = nullptr;
             return ::sqlite3_open(orv::platform::RegistryStorePath(RegistryRoot::LocalMachine).c_str(), &db) ==
                        SQLITE_OK &&
                    ::sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO keys VALUES('x', 'x');", nullptr, nullptr,
                                   nullptr) == SQLITE_OK;
         }},
    };
    for (const auto& [what, hold] : holders) {
        SCOPED_TRACE(what);
        orv::test::ForkedChild holder(hold);
        ASSERT_TRUE(holder.Ready());
        const auto start = std::chrono::steady_clock::now();
        const Run run = Wizard({"/install", "/desktop"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // a guard against a hang
        holder.Finish();
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("' ...Помилка\nРеєстр зайнятий іншою програмою, запис неможливий. Спробуйте пізніше\n"),
                  std::string::npos)
            << run.out;
        // The folders proposed were the machine's, never this user's.
        EXPECT_NE(run.out.find((temp_.Root() / "system/opt").string()), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(temp_.Path("data").string()), std::string::npos) << run.out;
        EXPECT_EQ(Snapshot(temp_), before) << run.out;
    }
}

// A set whose payload number k cannot be read: a zlib stream with a byte
// changed, or a stored payload whose range lies beyond the file's end.
void DamagePayload(const fs::path& set, std::uint32_t k) {
    std::fstream file(set, std::ios::in | std::ios::out | std::ios::binary);
    const std::streamoff record = 4 + static_cast<std::streamoff>(k) * orv::kPackageRecordSize;
    orv::PackageRecord r;
    file.seekg(record);
    file.read(reinterpret_cast<char*>(&r), sizeof r);
    if (r.Compressed == 1 && r.Size > 8) {
        file.seekg(r.Offset + r.Size / 2);
        const char c = static_cast<char>(file.get());
        file.seekp(r.Offset + r.Size / 2);
        file.put(static_cast<char>(c ^ 0x5A));
    } else {
        r.Offset = static_cast<std::uint32_t>(fs::file_size(set));
        r.Size = 4096;
        file.seekp(record);
        file.write(reinterpret_cast<const char*>(&r), sizeof r);
    }
}

TEST_F(InstallTest, AFailedInstallationLeavesTheComputerAsItFoundIt) {
    const fs::path good = BuildSet("orvana.manifest", temp_.Root() / "sets" / "orvana.inst");
    orv::TORVPackages packages;
    ASSERT_TRUE(packages.LoadFromFile(good.string()));
    const std::uint32_t count = static_cast<std::uint32_t>(packages.Count());
    ASSERT_GT(count, 5u);
    for (std::uint32_t k = 0; k < count; ++k) {
        SCOPED_TRACE("payload " + std::to_string(k));
        fs::copy_file(good, wizardDir_ / "orvana.inst", fs::copy_options::overwrite_existing);
        DamagePayload(wizardDir_ / "orvana.inst", k);
        const std::string before = Snapshot(temp_);
        const Run run = Wizard({"/install", "/desktop"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(Snapshot(temp_), before) << run.out;
    }
}

// A wizard built with a key, as a release build is, installs from the
// download server (nginx here) only a set whose signed list of digests
// matches; whatever else the server delivers leaves the computer as it was.
TEST_F(InstallTest, AWizardWithAKeyInstallsOnlyASignedSetFromTheServer) {
    fs::copy_file(kBin / "orvsetup-demo-key", wizardDir_ / "orvsetup", fs::copy_options::overwrite_existing);
    const fs::path good = BuildSet("orvana.manifest", temp_.Root() / "sets" / "orvana.inst");
    const std::string sign = "'" + (kBin / "orvpack").string() + "' sign '" + good.string() + "' -k '" +
                             (kDemo / "demo.key").string() + "' >/dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0) << sign;
    const fs::path folder = temp_.Root() / "www" / "download" / "data" / "orvana";
    fs::create_directories(folder);
    orv::test::NginxServer nginx(temp_.Root() / "www", temp_.Root() / "nginx");
    std::erase_if(env_, [](const std::string& v) { return v.starts_with("ORVSETUP_SERVER="); });
    env_.push_back("ORVSETUP_SERVER=127.0.0.1:" + std::to_string(nginx.Port()));

    // One byte of a package's payload changed: the directory is as signed.
    const auto changePayload = [](const std::string& name) {
        return [name](const fs::path& set) {
            orv::TORVPackages packages;
            ASSERT_TRUE(packages.LoadFromFile(set.string()));
            const auto found = packages.FindByName(name);
            ASSERT_FALSE(found.empty()) << name;
            const std::int64_t at = found[0]->Record.Offset + found[0]->Record.Size / 2;
            packages.Reset(orv::PackageSource::None);
            std::string bytes = ReadAll(set);
            bytes[static_cast<std::size_t>(at)] ^= 0x20;
            std::ofstream(set, std::ios::binary | std::ios::trunc) << bytes;
        };
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path& set)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"unsigned", [](const fs::path& set) { fs::remove(set.string() + ".sums"); },
         "Пакети даних відхилено, бо їх підпис не підтверджено ( файл .sums поруч із набором не вдалося прочитати)"},
        // A program streamed into its file, and a content packet read whole.
        {"program changed", changePayload("orvana.exe"),
         "Дані пакета 'orvana.exe' не збігаються з підписаним відбитком"},
        {"content packet changed", changePayload("content-links.xml"),
         "Дані пакета 'content-links.xml' не збігаються з підписаним відбитком"},
        {"good", [](const fs::path&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* suffix : {"", ".sums", ".sums.minisig"})
            fs::copy_file(good.string() + suffix, folder / (std::string("orvana.inst") + suffix),
                          fs::copy_options::overwrite_existing);
        c.change(folder / "orvana.inst");
        const std::string before = Snapshot(temp_);
        const Run run = Wizard({"/install", "/desktop"});
        if (*c.reason) {
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
            EXPECT_EQ(Snapshot(temp_), before) << run.out;
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("Увага: цей майстер не перевіряє"), std::string::npos) << "a build with a key gives no warning\n"
                                                                     << run.out;
        const fs::path appDir = temp_.Root() / "system" / "opt" / "Kelmar" / "Orvana";
        EXPECT_TRUE(ReadAll(appDir / "orvana.exe") == ReadAll(kBin / "orvana.exe"));
        // The set comes in ranges only; its list and signature whole, once
        // for each run that got as far (three attempts at the missing list).
        std::map<std::string, int> whole;
        for (const std::string& line : nginx.Lines())
            if (line.find(" \"-\" ") != std::string::npos) ++whole[line.substr(line.find_last_of(' ') + 1)];
        EXPECT_EQ(whole, (std::map<std::string, int>{{"/download/data/orvana/orvana.inst.sums", 3 + 1 + 1 + 1},
                                                     {"/download/data/orvana/orvana.inst.sums.minisig", 1 + 1 + 1}}));
    }
}

// The same wizard one build later: its version table, which every program
// of ours carries as text, says 4.2.0.18 instead of 4.2.0.17.
std::string NewerWizard(const fs::path& wizard) {
    std::string bytes = ReadAll(wizard);
    const std::string from = "FileVersion=4.2.0.17\n", to = "FileVersion=4.2.0.18\n";
    const auto at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

TEST_F(InstallTest, ANewerWizardReplacesTheRunningOneAndGoesOnWithTheUpdate) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    ASSERT_EQ(Wizard({"/install"}).exitCode, 0);
    const fs::path appDir = temp_.Root() / "system" / "opt" / "Kelmar" / "Orvana";

    // An update set with the newer wizard and the newer application.
    const std::string newer = NewerWizard(kBin / "orvsetup");
    const fs::path sets = temp_.Root() / "sets";
    fs::create_directories(sets);
    std::ofstream(sets / "orvsetup", std::ios::binary) << newer;
    std::ofstream(sets / "update.manifest")
        << "8  orvsetup\n10 " << (kBin / "orvana-next.exe").string() << " name=orvana.exe\n";
    ASSERT_EQ(std::system(("'" + (kBin / "orvpack").string() + "' build '" + (sets / "update.manifest").string() +
                           "' -o '" + (sets / "update.inst").string() + "' >/dev/null")
                              .c_str()),
              0);

    // The installed wizard runs the update: it cannot overwrite its own
    // running file, so it leaves the new one to scopy and makes way.
    wizardDir_ = appDir;
    const Run run = Wizard({"/update", (sets / "update.inst").string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The old wizard's protocol ends with its own copy, without a verdict;
    // what follows on the same output is the new wizard's.
    const std::string heading = "Оновлення застосунку «Orvana»\n";
    const std::string first = run.out.substr(0, run.out.find(heading, heading.size()));
    EXPECT_NE(first.find("Копіювання файлу '" + (appDir / "orvsetup").string() + "' ...OK"), std::string::npos)
        << run.out;
    EXPECT_EQ(first.find("Оновлення застосунку завершено !"), std::string::npos) << run.out;

    // scopy puts the new wizard in place and starts it with /update; it goes
    // on from the same set and places the newer application.
    const std::string nextApp = ReadAll(kBin / "orvana-next.exe");
    EXPECT_TRUE(
        orv::test::WaitUntil([&] { return ReadAll(appDir / "orvana.exe") == nextApp; }, std::chrono::seconds(60)))
        << run.out;
    EXPECT_EQ(ReadAll(appDir / "orvsetup"), newer);
    // The new wizard ends by itself once its update is done.
    EXPECT_TRUE(
        orv::test::WaitUntil([] { return !orv::platform::NamedFlag::IsHeld("ORVSETUP"); }, std::chrono::seconds(60)));
    // Neither the new wizard's copy nor scopy stays in the temporary folder.
    EXPECT_TRUE(orv::test::WaitUntil([&] { return fs::is_empty(temp_.Path("tmp")); }, std::chrono::seconds(30)))
        << ::testing::PrintToString(FilesBelow(temp_.Path("tmp")));
}

// A set whose wizard record says 4.2.0.18 while the file inside is the same
// 4.2.0.17 as the running one (a slip in the record, or a hostile set). The
// wizard does not make way for it, says why, and goes on with the update;
// no second wizard is started and nothing is left in the temporary folder.
TEST_F(InstallTest, AWizardThatOnlyClaimsToBeNewerDoesNotReplaceTheRunningOne) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    ASSERT_EQ(Wizard({"/install"}).exitCode, 0);
    const fs::path appDir = temp_.Root() / "system" / "opt" / "Kelmar" / "Orvana";
    const std::string installedWizard = ReadAll(appDir / "orvsetup");

    // orvpack refuses such a record, so the set is written directly.
    const fs::path set = temp_.Root() / "sets" / "update.inst";
    fs::create_directories(set.parent_path());
    orv::PackageInput wizard{orv::kKindWizard, "orvsetup", orv::VersionKeyOf("4.2.0.18"), (kBin / "orvsetup").string()};
    orv::PackageInput main{orv::kKindMainExecutable, "orvana.exe", orv::VersionKeyOf("4.2.1.0"),
                           (kBin / "orvana-next.exe").string()};
    orv::WritePackageSet(set.string(), {wizard, main});

    wizardDir_ = appDir;
    const Run run = Wizard({"/update", set.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Майстер встановлення '" + (appDir / "orvsetup").string() + "' не замінено"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Оновлення застосунку завершено !"), std::string::npos) << run.out;
    EXPECT_EQ(ReadAll(appDir / "orvana.exe"), ReadAll(kBin / "orvana-next.exe"));
    EXPECT_EQ(ReadAll(appDir / "orvsetup"), installedWizard);
    EXPECT_FALSE(orv::platform::NamedFlag::IsHeld("ORVSETUP"));
    EXPECT_TRUE(fs::is_empty(temp_.Path("tmp"))) << ::testing::PrintToString(FilesBelow(temp_.Path("tmp")));
}

// The protocol lines at which a run starts a step of its own: each one is a
// place to kill the run.
std::vector<std::string> StepLines(const std::string& out) {
    std::vector<std::string> steps;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto quote = line.find('\'');
        if (quote == std::string::npos) continue;
        // The text up to the end of the quoted name: what the wizard prints
        // as the step begins, before its verdict.
        const auto end = line.find('\'', quote + 1);
        steps.push_back(line.substr(0, end == std::string::npos ? line.size() : end + 1));
    }
    return steps;
}

// The wizard is killed (SIGKILL) once it has begun the step that line
// names: the kill lands while the step runs or just after it.
void InstallTest::KillAt(const std::vector<std::string>& args, const std::string& line) {
    ChildProcess child(wizardDir_ / "orvsetup", args, env_);
    ASSERT_TRUE(child.Started());
    EXPECT_TRUE(child.WaitForOutput(line, std::chrono::seconds(120))) << line << "\n" << child.Stdout();
}

// An installation killed at any step, then run again, ends complete, as
// one that was never killed; the uninstall then leaves nothing behind. An
// uninstall started right after the kill leaves nothing behind either.
TEST_F(InstallTest, AnInstallationKilledAtAnyStepIsCompletedByTheNextRun) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const std::string before = Snapshot(temp_);
    Run run = Wizard({"/install", "/desktop"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string installed = Snapshot(temp_);
    const std::vector<std::string> steps = StepLines(run.out);
    ASSERT_GT(steps.size(), 8u) << run.out;
    ASSERT_EQ(Wizard({"/uninst"}).exitCode, 0);
    ASSERT_EQ(Snapshot(temp_), before);

    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        for (const bool again : {true, false}) {
            KillAt({"/install", "/desktop"}, step);
            if (again) {
                run = Wizard({"/install", "/desktop"});
                ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
                EXPECT_EQ(Snapshot(temp_), installed) << run.out;
                run = Wizard({"/uninst"});
                EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            } else {
                // An uninstall started instead first undoes the cut-short
                // run, which has no record yet to remove anything by.
                run = Wizard({"/uninst"});
            }
            ASSERT_EQ(Snapshot(temp_), before) << run.out;
        }
    }
}

// An installation into a folder of the user's choice, killed half-way, is
// undone by the next wizard whatever folder that one proposes: the place of
// the journal was noted where every wizard looks.
TEST_F(InstallTest, AnInstallationKilledInAChosenFolderIsUndoneByAnyNextWizard) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const fs::path chosen = temp_.Root() / "home" / "Orvana here";
    const std::string before = Snapshot(temp_);
    Run run = Wizard({"/install", "/dir=" + chosen.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> steps = StepLines(run.out);
    ASSERT_GT(steps.size(), 8u) << run.out;
    ASSERT_EQ(WizardAt(chosen / "orvsetup", {"/uninst"}, env_).exitCode, 0);
    ASSERT_EQ(Snapshot(temp_), before);

    KillAt({"/install", "/dir=" + chosen.string()}, steps[steps.size() / 2]);
    ASSERT_TRUE(fs::exists(chosen / ".orvsetup-journal"));
    run = Wizard({"/uninst"});
    EXPECT_NE(run.out.find("Відновлення стану застосунку після перерваного завдання ...OK"), std::string::npos)
        << run.out;
    EXPECT_EQ(Snapshot(temp_), before) << run.out;
}

// A journal that another user put into an installation is not this
// wizard's to follow: it is refused, with the reason, and nothing it names
// is touched.
TEST_F(InstallTest, AJournalThatAnotherUserPlantedIsRefused) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const fs::path app = temp_.Root() / "home" / "Orvana";
    ASSERT_EQ(Wizard({"/install", "/dir=" + app.string()}).exitCode, 0);
    const fs::path victim = temp_.Root() / "home" / "victim.txt";
    std::ofstream(victim) << "not the installation's";
    const fs::path journal = app / ".orvsetup-journal";
    fs::create_directories(journal);
    std::ofstream(journal / "journal") << "orvsetup journal 1\nR " << app.string() << "\nA " << victim.string()
                                       << "\nA " << (app / "orvana.exe").string() << "\n";
    const std::string chown = "chown -R 65534 '" + journal.string() + "'";
    ASSERT_EQ(std::system(chown.c_str()), 0);
    const std::string planted = Snapshot(temp_);

    const Run run = WizardAt(app / "orvsetup", {"/uninst"}, env_);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Журнал перерваного завдання '" + journal.string() + "' не використано"), std::string::npos)
        << run.out;
    EXPECT_EQ(Snapshot(temp_), planted) << run.out;
    fs::remove_all(journal);
}

// An update killed at any step is undone by the next wizard, whatever it
// was started for: run again it completes the update, and an uninstall
// started instead removes the old release completely.
TEST_F(InstallTest, AnUpdateKilledAtAnyStepEndsOldOrNew) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const fs::path update = BuildSet("update.manifest", temp_.Root() / "sets" / "update.inst");
    const std::string before = Snapshot(temp_);
    ASSERT_EQ(Wizard({"/install", "/desktop"}).exitCode, 0);
    const std::string installed = Snapshot(temp_);
    Run run = Wizard({"/update", update.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string updated = Snapshot(temp_);
    const std::vector<std::string> steps = StepLines(run.out);
    ASSERT_GE(steps.size(), 4u) << run.out;
    ASSERT_EQ(Wizard({"/uninst"}).exitCode, 0);
    ASSERT_EQ(Snapshot(temp_), before);

    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        for (const bool again : {true, false}) {
            ASSERT_EQ(Wizard({"/install", "/desktop"}).exitCode, 0);
            ASSERT_EQ(Snapshot(temp_), installed);
            KillAt({"/update", update.string()}, step);
            if (again) {
                run = Wizard({"/update", update.string()});
                ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
                EXPECT_EQ(Snapshot(temp_), updated) << run.out;
            }
            run = Wizard({"/uninst"});
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            ASSERT_EQ(Snapshot(temp_), before) << run.out;
        }
    }
}

// The default backup folder is the application folder's "Backup"; as the
// database folder, each table's backup copy would be the table itself. The
// installation is refused before anything is written, however the folder
// is named.
TEST_F(InstallTest, ADatabaseFolderThatIsTheBackupFolderIsRefusedBeforeAnythingIsWritten) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const fs::path backup = appDir_ / "Backup";
    const fs::path link = temp_.Root() / "links" / "db";
    for (const fs::path& dataDir : {backup, link}) {
        SCOPED_TRACE(dataDir.string());
        if (dataDir == link) {
            fs::create_directories(backup);
            fs::create_directories(link.parent_path());
            fs::create_directory_symlink(backup, link);
        }
        const std::string before = Snapshot(temp_);
        const std::vector<std::string> appBefore = FilesBelow(temp_.Root() / "apps");
        const Run run = Wizard({"/install", "/dir=" + appDir_.string(), "/datadir=" + dataDir.string()});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("Тека резервних копій '" + backup.string() + "' збігається з текою бази даних"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(Snapshot(temp_), before) << run.out;
        EXPECT_EQ(FilesBelow(temp_.Root() / "apps"), appBefore);
        if (dataDir == backup) {
            EXPECT_FALSE(fs::exists(temp_.Root() / "apps")) << "no folder was made either";
        }
    }
}

// The same with a set of a thousand libraries, which an update places again
// with the newer main program: killed among them, the next run must not
// leave most of them old (they are placed only in the run that places the
// main program). The installation and the uninstall are killed among them
// too.
TEST_F(InstallTest, AThousandLibrariesKilledHalfWayEndOldOrNew) {
    const fs::path sets = temp_.Root() / "sets";
    const auto manifestWithLibraries = [&](const std::string& base, const std::string& release) {
        const fs::path folder = sets / release;
        fs::create_directories(folder);
        std::ofstream manifest(sets / (release + ".manifest"));
        // The demo's lines, their files named from the demo's folder.
        std::istringstream lines(ReadAll(kDemo / base));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string kind, file, rest;
            if (!(fields >> kind >> file) || kind.starts_with("#")) continue;
            std::getline(fields, rest);
            if (!file.starts_with("{bin}")) file = (kDemo / file).string();
            manifest << kind << " " << file << rest << "\n";
        }
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "lib" + std::to_string(i) + ".so";
            std::ofstream(folder / name) << release << " library " << i << "\n";
            manifest << "60 " << (folder / name).string() << " name=plugins\\" << name << " version=4.2.0.17\n";
        }
        return (sets / (release + ".manifest")).string();
    };
    BuildSet(manifestWithLibraries("orvana.manifest", "first"), wizardDir_ / "orvana.inst");
    const fs::path update = BuildSet(manifestWithLibraries("update.manifest", "second"), sets / "update.inst");

    const std::string before = Snapshot(temp_);
    Run run = Wizard({"/install"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string installed = Snapshot(temp_);
    const std::vector<std::string> installSteps = StepLines(run.out);
    run = Wizard({"/update", update.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string updated = Snapshot(temp_);
    const std::vector<std::string> steps = StepLines(run.out);
    ASSERT_GT(steps.size(), 1000u);
    run = Wizard({"/uninst"});
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<std::string> uninstallSteps = StepLines(run.out);
    ASSERT_EQ(Snapshot(temp_), before);

    // The installation and the uninstall, killed among the libraries.
    for (const std::size_t at : {installSteps.size() / 3, installSteps.size() * 2 / 3}) {
        SCOPED_TRACE(installSteps[at]);
        KillAt({"/install"}, installSteps[at]);
        ASSERT_EQ(Wizard({"/install"}).exitCode, 0);
        EXPECT_EQ(Snapshot(temp_), installed);
        KillAt({"/uninst"}, uninstallSteps[uninstallSteps.size() - at]);
        ASSERT_EQ(Wizard({"/uninst"}).exitCode, 0);
        ASSERT_EQ(Snapshot(temp_), before);
    }

    for (const std::size_t at : {std::size_t{1}, steps.size() / 4, steps.size() / 2, steps.size() - 2}) {
        SCOPED_TRACE(steps[at]);
        ASSERT_EQ(Wizard({"/install"}).exitCode, 0);
        ASSERT_EQ(Snapshot(temp_), installed);
        KillAt({"/update", update.string()}, steps[at]);
        run = Wizard({"/update", update.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Snapshot(temp_), updated);
        ASSERT_EQ(Wizard({"/uninst"}).exitCode, 0);
        ASSERT_EQ(Snapshot(temp_), before);
    }
}

// Two copies could only be told apart by the folder each lies in: a second
// installation into another folder is refused while one is registered,
// /reinstall or not; and a wizard in an installation's folder uninstalls
// that installation, not the one the registry names.
TEST_F(InstallTest, OneCopyIsInstalledAndAWizardUninstallsTheCopyItLiesIn) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const fs::path first = temp_.Root() / "apps" / "A";
    const fs::path second = temp_.Root() / "apps" / "B";
    ASSERT_EQ(Wizard({"/install", "/dir=" + first.string()}).exitCode, 0);
    const std::string installed = Snapshot(temp_);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/install", "/dir=" + second.string()},
          std::vector<std::string>{"/install", "/dir=" + second.string(), "/reinstall"}}) {
        SCOPED_TRACE(args.back());
        const Run run = Wizard(args);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("Застосунок «Orvana» вже встановлено у теку '" + first.string() +
                               "'; другу копію у теку '" + second.string() + "' не встановлено"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(Snapshot(temp_), installed);
        EXPECT_FALSE(fs::exists(second));
    }

    // Two copies as an older wizard left them: the registry forgot the
    // first one, and names the second.
    {
        const auto store = orv::platform::Registry::Open(orv::platform::RegistryRoot::LocalMachine,
                                                         orv::platform::RegistryAccess::Write);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->DeleteKey(orv::ProductRegistryKey(orv::kProductOrvana)));
    }
    ASSERT_EQ(Wizard({"/install", "/dir=" + second.string()}).exitCode, 0);
    const std::vector<std::string> secondFiles = FilesBelow(second);
    ASSERT_FALSE(secondFiles.empty());

    // The menu's entries are the second copy's now, which wrote over them:
    // the first copy's uninstall leaves them and says so.
    const Run run = WizardAt(first / "orvsetup", {"/uninst"}, env_);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("не є ярликом застосунку «Orvana»"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Відкриття файлу: " + (first / "orvsetup.uninst").string()), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(first / "orvana.exe")) << run.out;
    EXPECT_EQ(FilesBelow(second), secondFiles) << run.out;
}

// A folder that holds the user's files is no place to install into: the
// installation could overwrite them and its uninstall would remove them.
// The files of an earlier installation, which its record names, are no
// such files; a file added beside them is.
TEST_F(InstallTest, AnInstallationIntoAFolderWithTheUsersFilesIsRefused) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const fs::path documents = temp_.Root() / "home" / "Documents";
    temp_.WriteFile("home/Documents/file0000.txt", "letter");
    temp_.WriteFile("home/Documents/help/file0001.txt", "notes");
    const std::string before = Snapshot(temp_);
    Run run = Wizard({"/install", "/dir=" + documents.string()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Тека '" + documents.string() + "' містить файли, які не належать застосунку «Orvana»"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Snapshot(temp_), before);

    ASSERT_EQ(Wizard({"/install", "/dir=" + appDir_.string()}).exitCode, 0);
    run = Wizard({"/install", "/dir=" + appDir_.string(), "/reinstall"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Встановлення застосунку завершено !"), std::string::npos) << run.out;

    std::ofstream(appDir_ / "Data" / "mine.txt") << "mine";
    run = Wizard({"/install", "/dir=" + appDir_.string(), "/reinstall"});
    EXPECT_EQ(run.exitCode, 0) << "the database folder is the installation's own\n" << run.out << run.err;
    std::ofstream(appDir_ / "mine.txt") << "mine";
    run = Wizard({"/install", "/dir=" + appDir_.string(), "/reinstall"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("(зокрема 'mine.txt')"), std::string::npos) << run.out;
}

// Wizards of two sessions (each with its runtime folder, so each with a
// single-instance flag of its own) never work on one installation at
// once: the second says so in one line and leaves everything as it is.
TEST_F(InstallTest, ASecondWizardOfAnotherSessionKeepsAwayFromTheInstallation) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    ASSERT_EQ(Wizard({"/install", "/dir=" + appDir_.string()}).exitCode, 0);
    const std::string installed = Snapshot(temp_);

    // The first wizard updates over the Internet from a server that hardly
    // answers: it stays inside its task for as long as the test needs.
    const auto [reply, headers] = orv::test::TrickleServer::PartialReply(std::string(4, '\0'), 0, 4096);
    orv::test::TrickleServer server(reply, 0, 1);
    std::vector<std::string> firstEnv = env_;
    std::erase_if(firstEnv, [](const std::string& v) { return v.starts_with("ORVSETUP_SERVER="); });
    firstEnv.push_back("ORVSETUP_SERVER=127.0.0.1:" + server.Url().substr(17, server.Url().find('/', 17) - 17));
    ChildProcess first(wizardDir_ / "orvsetup", {"/update"}, firstEnv);
    ASSERT_TRUE(first.WaitForOutput("Оновлення застосунку «Orvana»", std::chrono::seconds(60))) << first.Stdout();

    const fs::path runtime = temp_.Root() / "runtime-2";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::string> secondEnv = env_;
    for (std::string& entry : secondEnv)
        if (entry.starts_with("XDG_RUNTIME_DIR=")) entry = "XDG_RUNTIME_DIR=" + runtime.string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/uninst"},
          std::vector<std::string>{"/install", "/dir=" + appDir_.string(), "/reinstall"}}) {
        SCOPED_TRACE(args[0]);
        const Run run = WizardAt(wizardDir_ / "orvsetup", args, secondEnv);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(run.out, "Застосунком «Orvana» у теці '" + appDir_.string() +
                               "' зараз займається інший майстер; завдання не розпочато. Дочекайтеся його "
                               "завершення\n")
            << run.err;
        EXPECT_TRUE(fs::exists(appDir_ / "orvana.exe"));
    }
    EXPECT_FALSE(first.WaitExit(std::chrono::milliseconds(0))) << "the first wizard still runs";
}

// A journal whose wizard still holds the installation's lock belongs to a
// run that goes on; no other wizard takes it for one cut short. Once the
// lock has gone with its holder, the next wizard undoes the run.
TEST_F(InstallTest, AJournalWhoseWizardHoldsTheLockIsNotRecovered) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const fs::path update = BuildSet("update.manifest", temp_.Root() / "sets" / "update.inst");
    ASSERT_EQ(Wizard({"/install", "/desktop"}).exitCode, 0);
    const std::string installed = Snapshot(temp_);
    const Run updating = Wizard({"/update", update.string()});
    ASSERT_EQ(updating.exitCode, 0);
    ASSERT_EQ(Wizard({"/uninst"}).exitCode, 0);
    ASSERT_EQ(Wizard({"/install", "/desktop"}).exitCode, 0);
    const std::vector<std::string> steps = StepLines(updating.out);
    ASSERT_GE(steps.size(), 4u);
    KillAt({"/update", update.string()}, steps[steps.size() / 2]);
    const std::string killed = Snapshot(temp_);
    ASSERT_NE(killed, installed);

    // The killed run's wizard, as if it still ran: a process that holds
    // the lock of the installation for all users.
    const fs::path lockFile = orv::platform::MachineStateDir() / "orvsetup.lock";
    std::unique_ptr<orv::platform::LockedFile> held;
    orv::test::ForkedChild holder([&] {
        orv::platform::LockedFile::Outcome outcome;
        held = orv::platform::LockedFile::Take(lockFile, outcome);
        return held != nullptr;
    });
    ASSERT_TRUE(holder.Ready());
    const Run refused = Wizard({"/uninst"});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("зараз займається інший майстер"), std::string::npos) << refused.out;
    EXPECT_EQ(Snapshot(temp_), killed) << refused.out;
    holder.Kill();

    const Run recovered = Wizard({"/uninst"});
    EXPECT_EQ(recovered.exitCode, 0) << recovered.out << recovered.err;
    EXPECT_NE(recovered.out.find("Відновлення стану застосунку після перерваного завдання ...OK"), std::string::npos)
        << recovered.out;
}

// The wizard asks at every start whether it may write the machine's
// registry; the answer makes nothing, so a task that fails leaves no store
// of the machine behind, nor its copy for other users.
TEST_F(InstallTest, AFailedTaskLeavesNoRegistryStoreBehind) {
    const fs::path state = temp_.Root() / "system" / "var" / "lib" / "kelmar";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/update", (temp_.Root() / "sets" / "missing.inst").string()},
          std::vector<std::string>{"/install"}}) {
        SCOPED_TRACE(args.front());
        const Run run = Wizard(args);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_FALSE(fs::exists(state / "registry.sqlite")) << run.out;
        EXPECT_FALSE(fs::exists(state / "registry.sqlite.public")) << run.out;
    }
}

// The rows a terminal shows at the end for what was written to it: a
// carriage return takes the cursor back to the start of its row, and what
// follows writes over the characters there. Blank rows are left out.
std::vector<std::string> ScreenRows(const std::string& written) {
    std::vector<std::vector<std::string>> rows(1);
    std::size_t column = 0;
    for (std::size_t at = 0; at < written.size();) {
        const auto byte = static_cast<unsigned char>(written[at]);
        if (byte == '\r' || byte == '\n') {
            if (byte == '\n') rows.emplace_back();
            column = 0;
            ++at;
            continue;
        }
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        std::vector<std::string>& row = rows.back();
        if (column == row.size()) row.emplace_back();
        row[column++] = written.substr(at, length);
        at += length;
    }
    std::vector<std::string> shown;
    for (const auto& row : rows) {
        std::string text;
        for (const std::string& cell : row) text += cell;
        text.erase(text.find_last_not_of(' ') + 1);
        if (!text.empty()) shown.push_back(text);
    }
    return shown;
}

// An unattended run tells the task's progress on a row of its own that it
// writes over in place, but only in a terminal: to a pipe it writes the
// protocol alone, so that a log stays clean. At the end the terminal shows
// the protocol's lines and no progress row is left standing.
TEST_F(InstallTest, TheProgressLineIsShownOnlyInATerminal) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is needed to give the wizard a terminal";
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const Run piped = Wizard({"/install", "/dir=" + appDir_.string()});
    ASSERT_EQ(piped.exitCode, 0) << piped.out << piped.err;
    EXPECT_EQ(piped.out.find("Завантажено"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find('\r'), std::string::npos) << piped.out;

    const std::string command =
        "'" + (wizardDir_ / "orvsetup").string() + "' /install /reinstall '/dir=" + appDir_.string() + "'";
    const Run shown = WizardAt("/usr/bin/script", {"-q", "-e", "-c", command, "/dev/null"}, env_);
    ASSERT_EQ(shown.exitCode, 0) << shown.out << shown.err;
    EXPECT_NE(shown.out.find("Завантажено "), std::string::npos) << shown.out;
    const std::vector<std::string> rows = ScreenRows(shown.out);
    ASSERT_FALSE(rows.empty()) << shown.out;
    EXPECT_EQ(rows.front(), "Встановлення застосунку «Orvana»");
    EXPECT_EQ(rows.back(), "Встановлення застосунку завершено !");
    for (const std::string& row : rows) EXPECT_EQ(row.find("Завантажено"), std::string::npos) << row;
}

TEST_F(InstallTest, InstallWithoutASetFailsWithoutTouchingTheNetwork) {
    const Run run = Wizard({"/install", "/dir=" + appDir_.string()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_FALSE(fs::exists(appDir_ / "orvsetup.uninst"));
}

}  // namespace

// Ctrl+C in the terminal of an unattended install, while the server keeps
// a payload waiting or trickles it, stops the install at once as the
// user's Cancel: it ends stopped (exit code 2), undone, with nothing left
// of it (no journal either) and nothing more asked of the server.
TEST_F(InstallTest, CtrlCStopsAnInstallFromAStalledOrTricklingServerAndUndoesIt) {
    const fs::path set = BuildSet("orvana.manifest", temp_.Root() / "sets" / "orvana.inst");
    std::int64_t directory = 0;
    {
        orv::TORVPackages packages;
        ASSERT_TRUE(packages.LoadFromFile(set.string()));
        directory = static_cast<std::int64_t>(packages.Count() * orv::kPackageRecordSize);
    }
    struct Case {
        const char* what;
        int bytesPerSecond;  // 0: the payloads stall
    };
    for (const Case& c : {Case{"stalled", 0}, Case{"trickled", 2000}}) {
        SCOPED_TRACE(c.what);
        orv::test::RangeServer server(ReadAll(set));
        // The count and the directory come whole; every payload request
        // stalls or trickles.
        if (c.bytesPerSecond == 0)
            server.StallAfter(directory + 1, 1000);
        else
            server.TrickleAfter(directory + 1, c.bytesPerSecond, 1000);
        std::erase_if(env_, [](const std::string& v) { return v.starts_with("ORVSETUP_SERVER="); });
        env_.push_back("ORVSETUP_SERVER=127.0.0.1:" + std::to_string(server.Port()));
        const std::string before = Snapshot(temp_);
        orv::platform::ChildProcess child(wizardDir_ / "orvsetup", {"/install", "/desktop"}, env_);
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(orv::test::WaitUntil([&] { return server.Requests().size() >= 3; })) << child.Stdout();
        // Every request the wizard has in flight stalls or trickles, so the
        // requests come to an end; the Ctrl+C comes once they have.
        std::size_t asked = 0;
        for (int still = 0; still < 10; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
            const std::size_t now = server.Requests().size();
            still = now == asked ? still + 1 : 0;
            asked = now;
        }
        if (!child.Interrupt()) GTEST_SKIP() << "a single child cannot be sent Ctrl+C here";
        const auto code = child.WaitExit(std::chrono::seconds(60));
        ASSERT_TRUE(code.has_value()) << "the wizard did not end\n" << child.Stdout();
        EXPECT_EQ(*code, 2) << child.Stdout() << child.Stderr();
        EXPECT_NE(child.Stdout().find("Встановлення застосунку зупинено !"), std::string::npos) << child.Stdout();
        EXPECT_EQ(server.Requests().size(), asked);
        EXPECT_EQ(Snapshot(temp_), before) << child.Stdout();
    }
}
