// An installation for all users as another user of the computer meets it:
// root installs, a second local user (made for the test, and removed after
// it) starts the application, writes to its database and runs the update
// from the menu, all under an account of their own.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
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
#include "common/TempEnvironment.h"
#include "platform/ChildProcess.h"

namespace fs = std::filesystem;
using orv::platform::ChildProcess;
using orv::test::ReadAll;

namespace {

using orv::test::kBin;
using orv::test::kDemo;

using Finished = orv::test::WizardRun;

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

Owner OwnerOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

int System(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every path below folder, sorted, with its size and mode.
std::string Listing(const fs::path& folder) {
    std::vector<std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        entries.push_back(fs::relative(it->path(), folder).string() + " " + std::to_string(OwnerOf(it->path()).mode) +
                          (it->is_regular_file() ? " " + std::to_string(it->file_size()) : ""));
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& e : entries) text += e + "\n";
    return text;
}

class AllUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "an installation for all users and a second user need root";
        // The folders every system has, which every user may enter.
        for (const char* folder : {"system/opt", "system/usr/local/share/applications", "system/etc/xdg",
                                   "system/var/lib", "system/var/opt"})
            fs::create_directories(temp_.Root() / folder);
        for (const fs::path& p : {temp_.Root(), temp_.Path("system"), temp_.Path("wizard")})
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        // A name of this run alone: a user left by a run that was killed
        // does not stand in the way of the next one.
        user_ = "orvau" + std::to_string(::getpid());
        group_ = user_ + "g";
        ASSERT_EQ(System("groupadd " + group_), 0);
        ASSERT_EQ(System("useradd -M -N -g users -G " + group_ + " -s /bin/sh " + user_), 0);
        made_ = true;
        const passwd* pw = ::getpwnam(user_.c_str());
        ASSERT_NE(pw, nullptr);
        uid_ = pw->pw_uid;
        // The user's own home, with its XDG folders and runtime folder.
        for (const char* sub : {"home", "config", "data", "runtime", "tmp"}) {
            const fs::path folder = temp_.Root() / "second" / sub;
            fs::create_directories(folder);
            ASSERT_EQ(::chown(folder.c_str(), uid_, static_cast<gid_t>(-1)), 0);
            fs::permissions(folder, fs::perms::owner_all);
        }
        fs::permissions(temp_.Path("second"), fs::perms::owner_all | fs::perms::others_exec);
    }
    void TearDown() override {
        if (made_) {
            EXPECT_EQ(System("userdel " + user_), 0);
            EXPECT_EQ(System("groupdel " + group_), 0);
        }
        if (::geteuid() == 0) {
            EXPECT_EQ(orv::test::OutsideListing(realHome_), outsideBefore_);
        }
    }

    void BuildSet(const std::string& manifest, const fs::path& out) const {
        ASSERT_TRUE(orv::test::BuildDemoSet(manifest, out));
    }

    Finished Wait(ChildProcess& child) {
        EXPECT_TRUE(child.Started());
        const auto code = child.WaitExit(std::chrono::seconds(120));
        EXPECT_TRUE(code.has_value()) << "the program did not end";
        return {code.value_or(-1), child.Stdout(), child.Stderr()};
    }

    Finished Root(const std::vector<std::string>& args) {
        ChildProcess child(wizardDir_ / "orvsetup", args, env_);
        return Wait(child);
    }

    // The command as the second user runs it, in their own environment with
    // the test's system root; it is started through the shell, as a menu
    // starts an entry's command.
    std::vector<std::string> AsUser(const std::string& command) const {
        const fs::path second = temp_.Path("second");
        return {"-u",
                user_,
                "--",
                "/usr/bin/env",
                "-i",
                "HOME=" + (second / "home").string(),
                "XDG_CONFIG_HOME=" + (second / "config").string(),
                "XDG_DATA_HOME=" + (second / "data").string(),
                "XDG_RUNTIME_DIR=" + (second / "runtime").string(),
                "TMPDIR=" + (second / "tmp").string(),
                "ORV_SYSTEM_ROOT=" + temp_.Path("system").string(),
                "ORVSETUP_SERVER=127.0.0.1:9",
                "LANG=C.UTF-8",
                std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                "/bin/sh",
                "-c",
                command};
    }

    // The Exec line of the menu entry with this file name, as the shell reads it.
    std::string MenuCommand(const std::string& name) const {
        const std::string entry =
            ReadAll(temp_.Path("system/usr/local/share/applications/kelmar/orvana") / (name + ".desktop"));
        const auto at = entry.find("\nExec=");
        EXPECT_NE(at, std::string::npos) << entry;
        if (at == std::string::npos) return {};
        return entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
    }

    const std::string realHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string outsideBefore_ = orv::test::OutsideListing(realHome_);
    orv::test::TempEnvironment temp_;
    const fs::path wizardDir_ = temp_.Root() / "wizard";
    const std::vector<std::string> env_ = orv::test::WizardEnvironment(temp_, wizardDir_);
    const fs::path app_ = temp_.Path("system/opt/Kelmar/Orvana");
    const fs::path variable_ = temp_.Path("system/var/opt/Kelmar/Orvana");
    const fs::path data_ = variable_ / "Data";
    std::string user_, group_;
    uid_t uid_ = 0;
    bool made_ = false;
};

// Root installs for all users with the group named on the command line. The
// programs are root's and nobody else may change them; the database below
// /var/opt is the group's. The second user, a member, starts the application
// on the database, writes a row into a table with the sqlite3 shell, and runs
// the menu's update entry: the wizard closes the application, finds the
// machine's installation through the registry's published copy, and says
// that only root may update it, placing nothing in the user's own folders.
// Root's update afterwards keeps the group and the user's row.
TEST_F(AllUsersTest, ASecondUserUsesTheDatabaseAndIsToldWhyTheyCannotUpdate) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const Finished install = Root({"/install", "/group=" + group_});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

    const gid_t gid = ::getgrnam(group_.c_str())->gr_gid;
    for (const auto& e : fs::recursive_directory_iterator(app_)) {
        const Owner o = OwnerOf(e.path());
        EXPECT_EQ(o.uid, 0u) << e.path();
        EXPECT_EQ(o.mode & 022, 0u) << e.path();
    }
    EXPECT_EQ(OwnerOf(app_).mode, 0755u);
    EXPECT_EQ(OwnerOf(variable_).mode, 0755u);
    const Owner folder = OwnerOf(data_);
    EXPECT_EQ(folder.gid, gid);
    EXPECT_EQ(folder.mode, 02775u);
    for (const char* table : {"clients.dat", "docs.dat", "orders.dat"}) {
        const Owner o = OwnerOf(data_ / table);
        EXPECT_EQ(o.gid, gid) << table;
        EXPECT_EQ(o.mode, 0664u) << table;
    }
    const fs::path registry = temp_.Path("system/var/lib/kelmar");
    EXPECT_EQ(OwnerOf(registry / "registry.sqlite").mode, 0600u);
    EXPECT_EQ(OwnerOf(registry / "registry.sqlite.public").mode, 0644u);

    // The application, as the user starts it on the database.
    ChildProcess application("/usr/sbin/runuser",
                             AsUser("exec '" + (app_ / "orvana.exe").string() + "' --data '" + data_.string() + "'"),
                             env_);
    ASSERT_TRUE(application.WaitForOutput("orvana: ready")) << application.Stdout() << application.Stderr();

    ChildProcess sqlite("/usr/sbin/runuser",
                        AsUser("sqlite3 '" + (data_ / "clients.dat").string() +
                               "' \"INSERT INTO clients VALUES (7, 'Сидоренко', 'Одеса');\""),
                        env_);
    const Finished row = Wait(sqlite);
    EXPECT_EQ(row.exitCode, 0) << row.out << row.err;
    // A file the user's SQLite made in the shared folder (its journal) is gone again.
    EXPECT_FALSE(fs::exists(data_ / "clients.dat-journal"));

    const std::string command = MenuCommand("onovlennia-orvana");
    ASSERT_NE(command.find("/update"), std::string::npos) << command;
    const std::string before = Listing(app_) + Listing(variable_);
    ChildProcess update("/usr/sbin/runuser", AsUser(command), env_);
    const Finished updated = Wait(update);
    EXPECT_EQ(updated.exitCode, 1) << updated.out << updated.err;
    EXPECT_NE(updated.out.find("Застосунок «Orvana» у теці '" + app_.string() +
                               "' може оновити лише користувач, якому дозволено запис до неї (застосунок, "
                               "встановлений для всіх користувачів, - адміністратор)"),
              std::string::npos)
        << updated.out << updated.err;
    EXPECT_EQ(updated.out.find("Копіювання файлу"), std::string::npos) << updated.out;
    // The application was asked to close, and did.
    const Finished closed = Wait(application);
    EXPECT_EQ(closed.exitCode, 0) << closed.out << closed.err;
    EXPECT_NE(closed.out.find("orvana: got close"), std::string::npos) << closed.out;
    // Nothing of the installation changed but the row; nothing of it went
    // into the user's own folders.
    EXPECT_EQ(Listing(app_) + Listing(variable_), before);
    EXPECT_FALSE(fs::exists(temp_.Path("second/data/Kelmar")));
    EXPECT_FALSE(fs::exists(temp_.Path("second/data/applications/kelmar")));
    EXPECT_FALSE(fs::exists(temp_.Path("second/config/kelmar/registry.sqlite")));

    // Root's update keeps the group the installation chose and the user's row.
    BuildSet("update.manifest", temp_.Path("update.inst"));
    const Finished rootUpdate = Root({"/update", temp_.Path("update.inst").string()});
    EXPECT_EQ(rootUpdate.exitCode, 0) << rootUpdate.out << rootUpdate.err;
    ASSERT_TRUE(fs::exists(data_ / "notes.dat")) << rootUpdate.out;
    for (const fs::path& shared : {data_, variable_ / "Backup"}) {
        if (shared != data_ && !fs::exists(shared)) continue;
        EXPECT_EQ(OwnerOf(shared).gid, gid);
        for (const auto& e : fs::recursive_directory_iterator(shared)) {
            const Owner o = OwnerOf(e.path());
            EXPECT_EQ(o.gid, gid) << e.path();
            EXPECT_EQ(o.mode, e.is_directory() ? 02775u : 0664u) << e.path();
        }
    }
    ChildProcess count(
        "/usr/sbin/runuser",
        AsUser("sqlite3 '" + (data_ / "clients.dat").string() + "' \"SELECT Name FROM clients WHERE Code = 7;\""),
        env_);
    EXPECT_EQ(Wait(count).out, "Сидоренко\n");

    const Finished uninstall = Root({"/uninst"});
    EXPECT_EQ(uninstall.exitCode, 0) << uninstall.out << uninstall.err;
    EXPECT_FALSE(fs::exists(temp_.Path("system/var/opt/Kelmar")));
    EXPECT_FALSE(fs::exists(temp_.Path("system/opt/Kelmar")));
}

// A group that does not exist is refused: the installation fails, says why
// and leaves nothing behind.
TEST_F(AllUsersTest, AGroupThatDoesNotExistIsRefused) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const std::string missing = group_ + "x";
    const Finished install = Root({"/install", "/group=" + missing});
    EXPECT_EQ(install.exitCode, 1) << install.out << install.err;
    // Refused with the other arguments, before anything is written.
    EXPECT_NE((install.out + install.err).find("у параметрі «/group=" + missing + "» невідома група користувачів «" +
                                               missing + "»"),
              std::string::npos)
        << install.out << install.err;
    EXPECT_FALSE(fs::exists(app_));
    EXPECT_FALSE(fs::exists(app_ / "orvana.exe"));
    EXPECT_FALSE(fs::exists(data_ / "clients.dat"));
}

}  // namespace
