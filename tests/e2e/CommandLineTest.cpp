// The wizard's command line as a shell user types it: folders with "~" and
// relative folders, the README's examples as written, help and version, a
// log file, no display, and a server that does not answer. Each run has a
// home, system root and current folder of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Wait.h"
#include "WizardEnvironment.h"
#include "common/TempEnvironment.h"
#include "platform/ChildProcess.h"
#include "platform/Registry.h"
#include "platform/Window.h"
#include "util/VersionInfo.h"

namespace fs = std::filesystem;
using orv::platform::ChildProcess;
using orv::test::ReadAll;

namespace {

const fs::path kSource = fs::path(ORV_TEST_DATA) / ".." / "..";
using orv::test::kBin;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Where one run of the wizard lives: its environment, the wizard with the
// demo set beside it, and the folder it is started in.
struct Sandbox {
    orv::test::TempEnvironment temp;
    fs::path wizardDir = temp.Root() / "wizard";
    std::vector<std::string> env = orv::test::WizardEnvironment(temp, wizardDir);
    fs::path home = temp.Path("home");
    fs::path work = temp.Path("work");

    Sandbox() {
        // The folders every system has; the system root can be written, so
        // the wizard installs for all users.
        for (const char* folder : {"system/opt", "system/usr/local/share/applications", "system/etc/xdg",
                                   "system/var/lib", "system/var/opt", "work"})
            fs::create_directories(temp.Root() / folder);
    }

    void BuildSet(const std::string& manifest, const fs::path& out) const {
        ASSERT_TRUE(orv::test::BuildDemoSet(manifest, out));
    }

    // Every value of both registry roots, as text.
    std::string Registry() const {
        std::string text;
        for (auto root : {orv::platform::RegistryRoot::LocalMachine, orv::platform::RegistryRoot::CurrentUser})
            if (auto store = orv::platform::Registry::Open(root, orv::platform::RegistryAccess::Read))
                text += store->Dump();
        return text;
    }
};

using Finished = orv::test::WizardRun;

class CommandLineE2eTest : public ::testing::Test {
protected:
    void SetUp() override { previousFolder_ = fs::current_path(); }
    void TearDown() override {
        fs::current_path(previousFolder_);
        box_.reset();
        EXPECT_EQ(orv::test::OutsideListing(realHome_), outsideBefore_);
    }

    // A new sandbox; the test process stands in its work folder, so that the
    // wizard it starts does too.
    Sandbox& Fresh() {
        fs::current_path(previousFolder_);
        box_.reset();
        box_ = std::make_unique<Sandbox>();
        fs::current_path(box_->work);
        return *box_;
    }

    Finished Wizard(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        return orv::test::RunWizard(box_->wizardDir / "orvsetup", args, env);
    }
    Finished Wizard(const std::vector<std::string>& args) { return Wizard(args, box_->env); }

    // The environment of a session without a display: no DISPLAY, no
    // WAYLAND_DISPLAY and no Qt platform chosen.
    std::vector<std::string> WithoutDisplay() const {
        std::vector<std::string> env = box_->temp.ChildEnvironment();
        env.push_back("LANG=C.UTF-8");
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        return env;
    }

    // Read before a sandbox moves HOME into the test's own folder.
    const std::string realHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string outsideBefore_ = orv::test::OutsideListing(realHome_);
    fs::path previousFolder_;
    std::unique_ptr<Sandbox> box_;
};

// "~" after "/dir=" reaches the wizard unexpanded, and a relative folder is
// relative to where the wizard was started: both are installed where the
// user meant, and only their absolute paths are written down.
TEST_F(CommandLineE2eTest, TildeAndRelativeFoldersBecomeAbsolutePaths) {
    struct Case {
        std::string dir;
        fs::path Sandbox::*base;
        std::string below;
    } cases[] = {
        {"/dir=~/X", &Sandbox::home, "X"},
        {"/dir=rel/X", &Sandbox::work, "rel/X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        Sandbox& box = Fresh();
        box.BuildSet("orvana.manifest", box.wizardDir / "orvana.inst");
        const Finished run = Wizard({"/install", c.dir});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        const fs::path app = box.*c.base / c.below;
        EXPECT_TRUE(fs::exists(app / "orvana.exe"));
        EXPECT_TRUE(fs::exists(app / "Data" / "clients.dat"));
        EXPECT_FALSE(fs::exists(box.work / "~"));

        const std::string registry = box.Registry();
        EXPECT_NE(registry.find(app.string()), std::string::npos) << registry;
        EXPECT_NE(registry.find((app / "Data").string()), std::string::npos) << registry;
        EXPECT_EQ(registry.find("~"), std::string::npos) << registry;
        const std::string record = ReadAll(app / "orvsetup.uninst");
        EXPECT_NE(record.find(app.string()), std::string::npos);
        EXPECT_EQ(record.find("~"), std::string::npos);
        // The settings are those the pages keep after an installation.
        EXPECT_NE(ReadAll(app / "Orvana.ini").find("RadioInstall=1"), std::string::npos);
    }
}

// Every "orvsetup /install" line of the README, typed as it stands there,
// each into a computer of its own; then the README's update from a file
// named relative to the current folder.
TEST_F(CommandLineE2eTest, ReadmeExamplesWorkAsWritten) {
    std::vector<std::vector<std::string>> examples, others;
    for (const std::string& line : Lines(ReadAll(kSource / "README.md"))) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"( {4}orvsetup (/install[^#]*?)\s*(#.*)?)")))
            examples.push_back(Words(m[1].str()));
        else if (std::regex_match(line, m, std::regex(R"( {4}orvsetup ((/uninst|/\?|--version)[^#]*?)\s*(#.*)?)")))
            others.push_back(Words(m[1].str()));
    }
    ASSERT_GE(examples.size(), 3u);
    ASSERT_GE(others.size(), 3u);
    for (const std::vector<std::string>& args : examples) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        Sandbox& box = Fresh();
        box.BuildSet("orvana.manifest", box.wizardDir / "orvana.inst");
        // Where each path says, as the shell user means it.
        const auto place = [&](const std::string& typed) {
            if (typed.starts_with("~/")) return box.home / typed.substr(2);
            return typed.starts_with("/") ? fs::path(typed) : box.work / typed;
        };
        fs::path app = box.temp.Path("system/opt/Kelmar/Orvana");
        // For all users the database lies apart from the programs.
        fs::path data = box.temp.Path("system/var/opt/Kelmar/Orvana/Data");
        // A set named on the command line is where the example says; the
        // one beside the wizard then goes, so that only the named one can
        // be installed.
        for (const std::string& a : args) {
            if (a.starts_with("/")) continue;
            fs::create_directories(place(a).parent_path());
            box.BuildSet("orvana.manifest", place(a));
            fs::remove(box.wizardDir / "orvana.inst");
        }
        const Finished run = Wizard(args);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        for (const std::string& a : args) {
            if (a.starts_with("/dir=")) data = (app = place(a.substr(5))) / "Data";
            if (a.starts_with("/datadir=")) data = place(a.substr(9));
            if (a.starts_with("/log=")) {
                EXPECT_NE(ReadAll(place(a.substr(5))).find(" Встановлення застосунку завершено !"), std::string::npos);
            }
        }
        EXPECT_TRUE(fs::exists(app / "orvana.exe")) << app;
        EXPECT_TRUE(fs::exists(data / "clients.dat")) << data;
        EXPECT_EQ(box.Registry().find("~"), std::string::npos);
        EXPECT_FALSE(fs::exists(box.work / "~"));

        // "orvsetup /update update.inst", with the set in the current folder.
        box.BuildSet("update.manifest", box.work / "update.inst");
        const Finished update = Wizard({"/update", "update.inst"});
        EXPECT_EQ(update.exitCode, 0) << update.out << update.err;
        EXPECT_NE(update.out.find("Оновлення застосунку завершено !"), std::string::npos) << update.out;
        const std::string settings = ReadAll(app / "Orvana.ini");
        EXPECT_NE(settings.find("UpdateEdit=" + (box.work / "update.inst").string() + "\r\n"), std::string::npos)
            << settings;
        if (&args != &examples.front()) continue;
        // "/update" alone, as the menu entry starts it, asks the server
        // (here a closed port) instead of the file the settings remember.
        const Finished online = Wizard({"/update"});
        EXPECT_EQ(online.exitCode, 1) << online.out << online.err;
        EXPECT_NE(online.out.find("не вдалося з'єднатися з сервером"), std::string::npos) << online.out;
        EXPECT_EQ(online.out.find("Нові пакети даних для оновлення відсутні"), std::string::npos) << online.out;

        // The uninstall, the help and the version, as the README shows
        // them: the uninstall takes away what the example installed.
        for (const std::vector<std::string>& other : others) {
            SCOPED_TRACE(other[0]);
            const Finished done = Wizard(other);
            EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
            EXPECT_NE(done.out, "");
        }
        EXPECT_FALSE(fs::exists(app / "orvana.exe")) << app;
        EXPECT_FALSE(fs::exists(data / "clients.dat")) << data;
    }
}

// The README's section on a set of one's own application, run as a shell
// user runs it from the repository's root: every command line in its
// order, with the manifest block written where the README says, and the
// README's other configured builds. The root here is a folder of links to
// the real tree, so that what the commands write lands in the test's own
// folders.
TEST_F(CommandLineE2eTest, ReadmeOwnSetAndSigningStepsWorkAsWritten) {
    const std::string readme = ReadAll(kSource / "README.md");
    const std::size_t begin = readme.find("\n## A package set of your own application\n");
    ASSERT_NE(begin, std::string::npos);
    const std::string section = readme.substr(begin, readme.find("\n## ", begin + 1) - begin);
    std::string script = "set -e\n", manifest;
    std::vector<std::string> skipped;
    bool inBlock = false;
    for (const std::string& line : Lines(section)) {
        if (line == "```") {
            inBlock = !inBlock;
            continue;
        }
        std::smatch m;
        if (inBlock) {
            manifest += line + "\n";
        } else if (std::regex_match(line, m, std::regex(R"( {4,}(\S.*))"))) {
            // Compiling the wizard again takes minutes; the configuration
            // before it shows that the value it is given is accepted.
            if (m[1].str().starts_with("cmake --build")) {
                skipped.push_back(m[1].str());
                continue;
            }
            script += m[1].str() + "\n";
            // The manifest exists once the folder it lies in does.
            if (m[1].str().starts_with("mkdir ")) script += "cat > myset/orvana.manifest <<'EOF'\n@MANIFEST@EOF\n";
        }
    }
    // The other builds the README configures run here as well, each in
    // the folder it names.
    std::vector<std::string> configured;
    for (const std::string& line : Lines(readme.substr(0, begin) + readme.substr(begin + section.size()))) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"( {4,}(cmake -S \. -B (\S+) .*))"))) {
            script += m[1].str() + "\n";
            configured.push_back(m[2].str());
        } else if (std::regex_match(line, m, std::regex(R"( {4,}(cmake --build .*))"))) {
            skipped.push_back(m[1].str());
        }
    }
    ASSERT_FALSE(manifest.empty());
    ASSERT_EQ(skipped.size(), configured.size() + 1);
    ASSERT_NE(script.find("@MANIFEST@"), std::string::npos) << "no folder is made for the manifest";
    script.replace(script.find("@MANIFEST@"), 10, manifest);

    Sandbox& box = Fresh();
    const fs::path root = box.temp.Path("checkout");
    fs::create_directories(root);
    for (const fs::directory_entry& entry : fs::directory_iterator(kSource)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("build") && !name.starts_with(".")) fs::create_directory_symlink(entry.path(), root / name);
    }
    fs::create_directory_symlink(kBin.parent_path(), root / "build");
    fs::current_path(root);
    const Finished run = orv::test::RunWizard("/bin/sh", {"-c", script}, box.env);
    ASSERT_EQ(run.exitCode, 0) << script << run.out << run.err;

    // The set was installed, then rebuilt with its description and signed.
    EXPECT_TRUE(fs::exists(box.home / "MyOrvana" / "orvana.exe"));
    EXPECT_TRUE(fs::exists(box.home / "MyOrvana" / "Data" / "clients.dat"));
    EXPECT_NE(run.out.find("Встановлення застосунку завершено !"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("myset/orvana.dbs: checksum"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("signature and digests good"), std::string::npos) << run.out;
    for (const char* written : {"myset/orvana.inst.sums", "myset/orvana.inst.sums.minisig", "myset/my.key"})
        EXPECT_TRUE(fs::exists(root / written)) << written;
    const std::string listed = ReadAll(root / "myset/orvana.inst.sums");
    EXPECT_NE(listed.find(" orvana.dbs\n"), std::string::npos) << listed;
    const std::string publicKey = Lines(ReadAll(root / "myset/my.pub")).at(1);
    EXPECT_NE(ReadAll(root / "build-signed/CMakeCache.txt").find("ORVSETUP_PUBLIC_KEY:STRING=" + publicKey + "\n"),
              std::string::npos);
    for (const std::string& folder : configured) {
        EXPECT_TRUE(fs::exists(root / folder / "CMakeCache.txt")) << folder;
        EXPECT_FALSE(fs::exists(kSource / folder)) << folder;
    }
    EXPECT_NE(ReadAll(root / "build-mirror/CMakeCache.txt").find("ORV_DOWNLOAD_SERVER:STRING=mirror.example.org\n"),
              std::string::npos);
    // Nothing was written into the real tree through the links.
    EXPECT_FALSE(fs::exists(kSource / "myset"));
    EXPECT_FALSE(fs::exists(kSource / "build-signed"));
}

// An interactive wizard without a display would wait unseen for ever: it
// says why it cannot start and ends. Help, version and tasks need no display.
TEST_F(CommandLineE2eTest, WithoutADisplayOnlyTheInteractiveWizardRefusesToStart) {
    Sandbox& box = Fresh();
    {
        ChildProcess child(box.wizardDir / "orvsetup", {}, WithoutDisplay());
        // A guard against a hang only: the wizard waits for nothing here.
        const auto code = child.WaitExit(std::chrono::seconds(10));
        ASSERT_TRUE(code.has_value()) << "the wizard waits without a display";
        EXPECT_EQ(*code, 1);
        const std::vector<std::string> lines = Lines(child.Stderr());
        ASSERT_EQ(lines.size(), 1u) << child.Stderr();
        EXPECT_NE(lines[0].find("потрібен дисплей"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("/install, /update та /uninst"), std::string::npos) << lines[0];
        EXPECT_EQ(child.Stdout(), "");
        EXPECT_FALSE(orv::platform::WindowExists("TfrmORVSetup"));
    }

    // A task still runs and tells its protocol. With nothing installed an
    // update says so, as the window does, before it writes anything.
    std::ofstream(box.work / "broken.inst") << "x";
    const Finished task = Wizard({"/update", "broken.inst"}, WithoutDisplay());
    EXPECT_EQ(task.exitCode, 1);
    EXPECT_EQ(task.out, "Застосунок «Orvana» не встановлено на комп'ютері !\n");
    EXPECT_EQ(task.err.find("дисплей"), std::string::npos) << task.err;
    EXPECT_FALSE(fs::exists(box.temp.Path("system/opt/Kelmar")));
    EXPECT_FALSE(fs::exists(box.temp.Path("system/var/opt/Kelmar")));
    EXPECT_EQ(box.Registry(), "");

    for (const char* help : {"/?", "-h", "--help"}) {
        SCOPED_TRACE(help);
        const Finished run = Wizard({help}, WithoutDisplay());
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.rfind("Використання: orvsetup", 0), 0u) << run.out;
        for (const char* part : {"/install", "/update ФАЙЛ", "/uninst", "/dir=", "/datadir=", "/log=",
                                 "Коди завершення", "  3  завдання виконано з помилками"})
            EXPECT_NE(run.out.find(part), std::string::npos) << part;
        EXPECT_EQ(run.err, "");
    }
    const Finished version = Wizard({"--version"}, WithoutDisplay());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out,
              "orvsetup " + orv::VersionInfoValue((kBin / "orvsetup").string(), orv::kFileVersionPath) + "\n");
}

// What the command line cannot be used as is refused by the real program
// before it reads or writes anything: one line, exit 1, no log, no folder.
TEST_F(CommandLineE2eTest, MalformedParametersChangeNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string named;
        std::string server = "127.0.0.1:9";
    };
    const std::vector<Case> cases = {
        {{"/instal", "/log=run.log"}, "«/instal»"},
        {{"/install", "/dir", "~/O", "/log=run.log"}, "«/dir»"},
        {{"/install", "/dir=", "/log=run.log"}, "«/dir=»"},
        {{"/install", "/datadir=~no-such-user-here/d", "/log=run.log"}, "«no-such-user-here»"},
        {{"/uninst", "/reinstall", "/log=run.log"}, "«/reinstall»"},
        {{"/install", "missing.inst", "/log=run.log"}, "«missing.inst»"},
        {{"/update", "/log=run.log"}, "ORVSETUP_SERVER=«user@host»", "user@host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Sandbox& box = Fresh();
        box.BuildSet("orvana.manifest", box.wizardDir / "orvana.inst");
        std::vector<std::string> env = box.env;
        std::erase_if(env, [](const std::string& v) { return v.starts_with("ORVSETUP_SERVER="); });
        env.push_back("ORVSETUP_SERVER=" + c.server);
        const Finished run = Wizard(c.args, env);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("orvsetup /?"), std::string::npos) << lines[0];
        EXPECT_TRUE(fs::is_empty(box.work));
        EXPECT_FALSE(fs::exists(box.temp.Path("system/opt/Kelmar")));
        EXPECT_FALSE(fs::exists(box.home / "O"));
        EXPECT_EQ(box.Registry(), "");
    }
}

// "/quiet": the task runs, writes its protocol and ends by itself, and no
// window is made, whether the session has a display (a virtual X server
// here) or none. Without "/quiet" and with a display the window shows the
// task and waits on its final page for the user.
TEST_F(CommandLineE2eTest, QuietTasksEndByThemselvesWithoutAWindow) {
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    // The server writes the number of the display it took to its stdout.
    ChildProcess xvfb("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {});
    ASSERT_TRUE(orv::test::WaitUntil([&xvfb] { return xvfb.Stdout().find('\n') != std::string::npos; }))
        << xvfb.Stderr();
    const std::string display = ":" + Lines(xvfb.Stdout()).at(0);
    const auto windows = [&display] {
        const std::string command = "xwininfo -display " + display + " -root -tree 2>/dev/null | grep -c Orvana";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        int count = 0;
        if (pipe && std::fscanf(pipe, "%d", &count) != 1) count = 0;
        if (pipe) ::pclose(pipe);
        return count;
    };
    for (const bool withDisplay : {false, true}) {
        SCOPED_TRACE(withDisplay ? "display " + display : "no display");
        Sandbox& box = Fresh();
        // The set is named on the command line; none lies beside the wizard.
        box.BuildSet("orvana.manifest", box.work / "own.inst");
        std::vector<std::string> env = WithoutDisplay();
        env.push_back("ORVSETUP_SERVER=127.0.0.1:9");
        if (withDisplay) env.push_back("DISPLAY=" + display);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"/install", "own.inst", "/quiet", "/dir=app"}, {"/uninst", "/quiet"}}) {
            SCOPED_TRACE(args[0]);
            const bool install = args[0] == "/install";
            ChildProcess child(box.wizardDir / "orvsetup", args, env);
            std::optional<int> code;
            bool windowSeen = false;
            while (!(code = child.WaitExit(std::chrono::milliseconds(20)))) {
                windowSeen =
                    windowSeen || orv::platform::WindowExists("TfrmORVSetup") || (withDisplay && windows() > 0);
                if (windowSeen) break;
            }
            if (!code) code = child.WaitExit(std::chrono::seconds(120));
            EXPECT_FALSE(windowSeen);
            EXPECT_EQ(code, 0) << child.Stdout() << child.Stderr();
            EXPECT_NE(child.Stdout().find(install ? "Встановлення застосунку завершено" : "вилучено"),
                      std::string::npos)
                << child.Stdout();
            EXPECT_EQ(fs::exists(box.work / "app" / "orvana.exe"), install);
        }
    }

    // The same session without "/quiet": the window, which stays.
    Sandbox& box = Fresh();
    box.BuildSet("orvana.manifest", box.work / "own.inst");
    std::vector<std::string> env = WithoutDisplay();
    env.push_back("ORVSETUP_SERVER=127.0.0.1:9");
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    ChildProcess child(box.wizardDir / "orvsetup", {"/install", "own.inst", "/dir=app"}, env);
    ASSERT_TRUE(orv::test::WaitUntil([] { return orv::platform::WindowExists("TfrmORVSetup"); })) << child.Stderr();
    ASSERT_TRUE(orv::test::WaitUntil([&box] { return fs::exists(box.work / "app" / "orvsetup.uninst"); }));
    EXPECT_FALSE(child.WaitExit(std::chrono::milliseconds(500))) << "the final page did not wait for the user";
    EXPECT_GT(windows(), 0);
    ASSERT_TRUE(orv::platform::PostWindowMessage("TfrmORVSetup", orv::platform::kMsgClose));
    EXPECT_EQ(child.WaitExit(std::chrono::seconds(60)), 0) << child.Stderr();
}

// "/log=FILE": every protocol line, with its time, appended run after run;
// a log that cannot be written stops the run before anything happens.
TEST_F(CommandLineE2eTest, LogFileHoldsEveryProtocolLine) {
    Sandbox& box = Fresh();
    box.BuildSet("orvana.manifest", box.wizardDir / "orvana.inst");
    box.BuildSet("update.manifest", box.work / "update.inst");
    const Finished install = Wizard({"/install", "/log=run.log", "/dir=app"});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    const Finished update = Wizard({"/update", "update.inst", "/log=" + (box.work / "run.log").string()});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;

    const std::regex stamped(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.*))");
    std::vector<std::string> logged;
    for (const std::string& line : Lines(ReadAll(box.work / "run.log"))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
        logged.push_back(m[2].str());
    }
    std::vector<std::string> shown = Lines(install.out);
    const std::vector<std::string> updateLines = Lines(update.out);
    shown.insert(shown.end(), updateLines.begin(), updateLines.end());
    EXPECT_GT(shown.size(), 20u);
    EXPECT_EQ(logged, shown);

    // A log in a folder that does not exist; the reason is the system's,
    // in the user's words.
    const Finished refused = Wizard({"/install", "/dir=other", "/log=nowhere/run.log"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Не вдалося відкрити журнал '" + (box.work / "nowhere/run.log").string() +
                               "' для запису: файл або теку не знайдено"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(box.work / "other"));
}

// Without a package set beside it the wizard installs over the Internet;
// the environment points it at a closed port of this computer.
TEST_F(CommandLineE2eTest, UnreachableServerIsExplainedInUkrainian) {
    Fresh();
    const Finished run = Wizard({"/install", "/dir=app"});
    EXPECT_EQ(run.exitCode, 1);
    const std::string reason = "( не вдалося з'єднатися з сервером: ";
    EXPECT_NE(run.out.find(reason), std::string::npos) << run.out;
    // The technical detail follows, for whoever looks deeper.
    EXPECT_NE(run.out.find("127.0.0.1", run.out.find(reason)), std::string::npos) << run.out;
}

}  // namespace
