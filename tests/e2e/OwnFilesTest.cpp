// What others can make of the files the real wizard writes as root: a set
// whose package takes the name of one of the wizard's own files, a log file
// that another user prepared in a shared folder, and the umask of whoever
// starts the wizard.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "WizardEnvironment.h"
#include "common/HostileSets.h"
#include "common/TempEnvironment.h"
#include "packages/PackageSetWriter.h"
#include "platform/ChildProcess.h"

namespace fs = std::filesystem;
using orv::platform::ChildProcess;
using orv::test::ReadAll;

namespace {

using orv::test::kBin;
using orv::test::kDemo;

using Finished = orv::test::WizardRun;

// Every path below folder with its size, sorted; folders end in "/".
std::string Listing(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        entries.push_back(fs::relative(e.path(), folder).string() +
                          (e.is_directory() ? "/" : " " + std::to_string(e.file_size())));
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& e : entries) text += e + "\n";
    return text;
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class OwnFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders every system has; the system root can be written, so
        // the wizard installs for all users.
        for (const char* folder : {"system/opt", "system/usr/local/share/applications", "system/etc/xdg",
                                   "system/var/lib", "system/var/opt"})
            fs::create_directories(temp_.Root() / folder);
    }
    void TearDown() override { EXPECT_EQ(orv::test::OutsideListing(realHome_), outsideBefore_); }

    void BuildSet(const std::string& manifest) const {
        ASSERT_TRUE(orv::test::BuildDemoSet(manifest, wizardDir_ / "orvana.inst"));
    }

    Finished Wizard(const std::vector<std::string>& args) {
        return orv::test::RunWizard(wizardDir_ / "orvsetup", args, env_);
    }

    // Read before the environment moves HOME into the test's own folder.
    const std::string realHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string outsideBefore_ = orv::test::OutsideListing(realHome_);
    orv::test::TempEnvironment temp_;
    const fs::path wizardDir_ = temp_.Root() / "wizard";
    const std::vector<std::string> env_ = orv::test::WizardEnvironment(temp_, wizardDir_);
    const fs::path appDir_ = temp_.Root() / "apps" / "Orvana";
};

// A package named so that it lands on the run's journal, written as a
// journal that deletes a file outside the installation, followed by one
// whose payload lies beyond the set's end, so that the run fails and would
// be undone by the planted journal. The wizard refuses the set before
// anything is written, in every spelling of the name, and says why.
TEST_F(OwnFilesTest, ASetThatNamesAFileOfTheWizardsIsRefusedBeforeAnythingIsWritten) {
    const fs::path sources = temp_.Root() / "sources";
    fs::create_directories(sources);
    std::ofstream(sources / "readme.txt") << "readme";
    std::ofstream(sources / "big.dll") << std::string(50000, 'z');
    for (const std::string name : {".orvsetup-journal\\journal", ".ORVSETUP-Journal.\\journal", "orvsetup.uninst"}) {
        SCOPED_TRACE(name);
        const fs::path victim = temp_.Root() / "victim.txt";
        std::ofstream(victim) << "precious";
        std::ofstream(sources / "journal") << "orvsetup journal 1\nA " << victim.string() << "\n";
        const fs::path set = wizardDir_ / "orvana.inst";
        orv::WritePackageSet(set.string(), {{30, "readme.txt", {}, (sources / "readme.txt").string()},
                                            {30, "placeholder", {}, (sources / "journal").string()},
                                            {60, "zz.dll", {}, (sources / "big.dll").string()}});
        orv::test::RenamePackageInSet(set, "placeholder", name);
        orv::test::MovePayloadBeyondEnd(set, "zz.dll");
        // The registry stores are left out: opening one may make its file.
        const auto listing = [&] {
            return Listing(temp_.Path("system/opt")) + Listing(temp_.Path("system/usr")) + Listing(temp_.Path("home"));
        };
        const std::string before = listing();

        const Finished run = Wizard({"/install", "/dir=" + appDir_.string()});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("Пакети даних відхилено. Пакет '" + name +
                               "' (вид 30) має ім'я, яке майстер встановлення залишає для власних файлів\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Копіювання файлу"), std::string::npos) << run.out;
        EXPECT_EQ(ReadAll(victim), "precious");
        EXPECT_FALSE(fs::exists(appDir_)) << run.out;
        EXPECT_EQ(listing(), before);
    }
}

// The wizard itself refuses a set whose names Windows would take for a
// device or for another file of the set, on every build, before anything is
// written, and the protocol says why.
TEST_F(OwnFilesTest, ASetWithNamesWindowsMapsOntoOthersIsRefusedBeforeAnythingIsWritten) {
    const fs::path sources = temp_.Root() / "sources";
    fs::create_directories(sources);
    std::ofstream(sources / "readme.txt") << "readme";
    struct Case {
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {"CON", "Пакети даних відхилено. Пакет 'CON' (вид 30) має ім'я, яке Windows залишає для пристрою\n"},
        {"readme.txt.",
         "Пакети даних відхилено. Пакет 'readme.txt.' (вид 30) має ім'я, що закінчується крапкою або пропуском, "
         "які Windows відкидає\n"},
        {"README.TXT",
         "Пакети даних відхилено. Пакети 'README.TXT' і 'readme.txt' мають імена, які Windows вважає одним файлом\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path set = wizardDir_ / "orvana.inst";
        orv::WritePackageSet(set.string(), {{30, "readme.txt", {}, (sources / "readme.txt").string()},
                                            {30, "placeholder", {}, (sources / "readme.txt").string()}});
        orv::test::RenamePackageInSet(set, "placeholder", c.name);
        const std::string before = Listing(temp_.Path("system/opt")) + Listing(temp_.Path("home"));

        const Finished run = Wizard({"/install", "/dir=" + appDir_.string()});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Копіювання файлу"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(appDir_)) << run.out;
        EXPECT_EQ(Listing(temp_.Path("system/opt")) + Listing(temp_.Path("home")), before);
    }
}

// "/log=FILE" in a folder others can write, where another user has put
// something under the name first: a link to a file of root's (whether or not
// the link is theirs, the system's protection of sticky folders aside), a
// second name of such a file, or a file of their own. The wizard, run as
// root, writes through none of them; it says why and runs nothing.
TEST_F(OwnFilesTest, ALogThatAnotherUserPreparedIsNotWrittenThrough) {
    BuildSet("orvana.manifest");
    const fs::path shared = temp_.Root() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path rootsOwn = temp_.Root() / "roots-own.txt";
    std::ofstream(rootsOwn) << "root's own\n";
    fs::create_symlink(rootsOwn, shared / "link.log");
    fs::create_hard_link(rootsOwn, shared / "second-name.log");
    struct Case {
        const char* name;
        const char* why;
    };
    std::vector<Case> cases = {{"link.log", "це посилання, а не сам файл журналу"},
                               {"second-name.log", "це посилання, а не сам файл журналу"}};
    if (::geteuid() == 0) {
        std::ofstream(shared / "theirs.log") << "their lines\n";
        ASSERT_EQ(::chown((shared / "theirs.log").c_str(), 65534, 65534), 0);
        cases.push_back({"theirs.log", "файл належить іншому користувачеві"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = shared / c.name;
        const Finished run = Wizard({"/install", "/dir=" + appDir_.string(), "/log=" + log.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("orvsetup: Не вдалося відкрити журнал '" + log.string() + "' для запису: " + c.why),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(ReadAll(rootsOwn), "root's own\n");
        EXPECT_FALSE(fs::exists(appDir_));
    }
    if (::geteuid() == 0) {
        EXPECT_EQ(ReadAll(shared / "theirs.log"), "their lines\n");
    }
}

// Root installs for all users with a umask that would give everyone write
// access (000), and with one that would keep everyone else out (077). The
// files and folders of the installation get the modes of an installation
// all the same: folders 0755, files 0644, programs (and the desktop's
// entries, which are started) 0755, the uninstall record 0644; the
// database apart from them, the users' group's: its folder setgid and
// writable by the group (02775), its files 0664.
TEST_F(OwnFilesTest, TheInstallationsModesDoNotComeFromTheUmask) {
    if (::geteuid() != 0) GTEST_SKIP() << "an installation for all users needs root";
    BuildSet("orvana.manifest");
    const fs::path app = temp_.Root() / "system/opt/Kelmar/Orvana";
    const fs::path menu = temp_.Root() / "system/usr/local/share/applications/kelmar";
    // The group's menu file and directory entry and the picture in the icon
    // theme are read by every user's desktop.
    const std::vector<fs::path> menuFiles = {
        temp_.Root() / "system/etc/xdg/menus/applications-merged/kelmar-orvana.menu",
        temp_.Root() / "system/usr/local/share/desktop-directories/kelmar-orvana.directory",
        temp_.Root() / "system/usr/local/share/icons/hicolor/64x64/apps/kelmar-orvana.png"};
    const fs::path data = temp_.Root() / "system/var/opt/Kelmar/Orvana/Data";
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const mode_t old = ::umask(mask);
        const Finished run = Wizard({"/install"});
        ::umask(old);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        ASSERT_TRUE(fs::exists(app / "orvsetup.uninst")) << run.out;

        std::map<std::string, mode_t> modes, expected;
        for (const fs::path& top : {app, menu}) {
            for (const auto& e : fs::recursive_directory_iterator(top)) {
                modes[e.path().string()] = ModeOf(e.path());
                const std::string head = e.is_regular_file() ? ReadAll(e.path()).substr(0, 4) : "";
                const bool program = head ==
                                         "\x7f"
                                         "ELF" ||
                                     head.starts_with("#!") || e.path().extension() == ".desktop";
                expected[e.path().string()] = e.is_directory() || program ? 0755 : 0644;
            }
        }
        for (const fs::path& file : menuFiles) {
            modes[file.string()] = ModeOf(file);
            expected[file.string()] = 0644;
        }
        for (const auto& e : fs::recursive_directory_iterator(data)) {
            modes[e.path().string()] = ModeOf(e.path());
            expected[e.path().string()] = e.is_directory() ? 02775 : 0664;
        }
        EXPECT_EQ(modes, expected);
        EXPECT_EQ(ModeOf(data), 02775u);
        // The product's and the maker's folders around it are root's.
        EXPECT_EQ(ModeOf(data.parent_path()), 0755u);
        EXPECT_EQ(ModeOf(data.parent_path().parent_path()), 0755u);
        EXPECT_EQ(ModeOf(app / "orvsetup.uninst"), 0644u);
        EXPECT_EQ(ModeOf(app / "orvana.exe"), 0755u);
        // The application folder itself and the maker's folder made for it.
        EXPECT_EQ(ModeOf(app), 0755u);
        EXPECT_EQ(ModeOf(app.parent_path()), 0755u);

        const Finished uninstall = Wizard({"/uninst"});
        ASSERT_EQ(uninstall.exitCode, 0) << uninstall.out << uninstall.err;
        ASSERT_FALSE(fs::exists(app / "orvsetup.uninst")) << uninstall.out;
    }
}

}  // namespace
