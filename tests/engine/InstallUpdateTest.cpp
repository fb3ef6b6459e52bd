#include "engine/InstallUpdate.h"
#include "platform/Network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "common/RangeServer.h"
#include "common/RecordingContext.h"
#include "common/HostileSets.h"
#ifndef _WIN32
#include "platform/ForkedChild.h"
#endif
#include "common/TempEnvironment.h"
#include "packages/PackageSetWriter.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "util/ProductKeys.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

const std::string kSeparator(47, '-');
// A program file whose version table says 3.1.4.159.
const std::string kVersioned = std::string(ORV_TEST_DATA) + "/pe/version_uk.exe";

// A structure description with the given datasets; each has one field,
// whose type can be changed to make the dataset's structure differ.
std::string Description(const std::vector<std::pair<std::string, int>>& datasets, const std::string& fieldType = "I") {
    std::string xml = "<?xml version=\"1.0\"?>\n<packet>";
    for (const auto& [name, version] : datasets)
        xml += "<dataset Name=\"" + name + "\" Version=\"" + std::to_string(version) + "\"><field Name=\"Id\" Type=\"" +
               fieldType + "\" Size=\"4\"/></dataset>";
    return xml + "</packet>\n";
}

struct Pkg {
    std::int32_t kind;
    std::string name;
    std::string content;
    std::string version = "1.0.0.1";
};

// Records what the procedure asked of the other parts of the system.
struct Hooks {
    std::vector<std::string> packets;
    std::vector<std::vector<std::string>> tableRuns;
    std::vector<std::string> descriptions;
    std::vector<std::vector<std::string>> patchRuns;
    bool patchSucceeds = true;

    InstallCalls Calls() {
        InstallCalls calls;
        calls.processContentPacket = [this](const std::string& packet, const TaskInput&, TaskContext& context,
                                            std::vector<PlacedItem>& placed, const BeforePlacing& before) {
            before({PlaceKind::RegistryValue, 1, "Software\\Kelmar\\Orvana", packet});
            packets.push_back(packet);
            context.AddProtocol("packet " + packet);
            placed.push_back({PlaceKind::RegistryValue, 1, "Software\\Kelmar\\Orvana", packet});
        };
        calls.testDatabaseTables = [this](const std::vector<std::string>& tables, const std::string& description,
                                          const TaskInput&, TaskContext&) -> std::vector<std::string> {
            tableRuns.push_back(tables);
            descriptions.push_back(description);
            return {};
        };
        calls.runPatchLibrary = [this](const std::string& folder, const std::string& data, int oldBuild,
                                       int newBuild) -> Result<void> {
            // The library must still be there while it runs.
            patchRuns.push_back({folder, data, std::to_string(oldBuild), std::to_string(newBuild),
                                 fs::exists(fs::path(folder) / "orvpatch.dll") ? "present" : "missing"});
            if (!patchSucceeds) return Fail("the patch library reported failure");
            return {};
        };
        return calls;
    }
};

using Context = RecordingContext;

// Makes the write test of folder fail, also for root, whom no permission
// stops: a folder stands where the test would create its probe file.
void BlockWriteTest(const std::string& folder) {
    fs::create_directories(fs::path(folder) / "chk.tmp");
}

class InstallUpdateTest : public ::testing::Test {
protected:
    // The path as the program names it, in the platform's form.
    std::string P(const std::string& sub) const { return test::Native(env.Path(sub).string()); }

    // Writes the packages' contents as files and a package set of them.
    std::string BuildSet(const std::vector<Pkg>& packages, const std::string& file = "set.inst") {
        std::vector<PackageInput> inputs;
        for (std::size_t i = 0; i < packages.size(); ++i) {
            PackageInput in;
            in.Kind = packages[i].kind;
            in.Name = packages[i].name;
            in.SourcePath =
                env.WriteFile("source/" + std::to_string(setCount) + "-" + std::to_string(i), packages[i].content);
            in.Version = VersionKeyOf(packages[i].version);
            inputs.push_back(in);
        }
        ++setCount;
        WritePackageSet(P(file), inputs);
        return P(file);
    }

    TaskInput Input(SetupMode mode, const std::string& set) const {
        TaskInput input;
        input.mode = mode;
        input.folders = {P("app"), P("data"), P("backup")};
        input.packageFile = set;
        input.wizardPath = P("wizard/orvsetup");
        input.wizardVersion = "2.0.0.5";
        return input;
    }

    TaskResult Run(SetupMode mode, const std::string& set) {
        return InstallUpdate(Input(mode, set), context, hooks.Calls());
    }

    // Every file below the folders of an installation, with its content.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const char* top : {"app", "data", "wizard"}) {
            if (!fs::exists(env.Path(top))) continue;
            for (const auto& e : fs::recursive_directory_iterator(env.Path(top)))
                files[fs::relative(e.path(), env.Root()).generic_string()] =
                    e.is_regular_file() ? ReadAll(e.path()) : "<folder>";
        }
        return files;
    }

    // An installation of exactly these files, with empty folders besides
    // them and the running wizard, in place of whatever was there.
    void InstalledCopy(const std::map<std::string, std::string>& files) {
        for (const char* top : {"app", "data", "wizard"}) fs::remove_all(env.Path(top));
        fs::create_directories(env.Path("app"));
        fs::create_directories(env.Path("data"));
        env.WriteFile("wizard/orvsetup", "running wizard");
        for (const auto& [path, content] : files) env.WriteFile(path, content);
    }

    std::vector<std::string> Copied() const {
        std::vector<std::string> copied;
        const std::string prefix = "Копіювання файлу '";
        for (const std::string& line : context.lines)
            if (line.starts_with(prefix)) copied.push_back(line.substr(prefix.size()));
        return copied;
    }

    // The calls of a run whose set comes from server, every payload request
    // of which then stalls after a few bytes; stalled runs once the set's
    // directory is in. The stall rule is 3 s: longer than what a test
    // counts, and short enough that the run ends soon where a stalled call
    // could not be broken off.
    InstallCalls StallingCalls(RangeServer& server, std::function<void()> stalled = {}) {
        InstallCalls calls = hooks.Calls();
        calls.loadFromInternet = [&server, stalled](TORVPackages& s) {
            s.Server.URL = server.Url();
            s.Server.StallTimeout = std::chrono::seconds(3);
            auto loaded = s.LoadFromInternet();
            server.StallAfter(10, 100);
            if (stalled) stalled();
            return loaded;
        };
        return calls;
    }

    TempEnvironment env;
    Context context;
    Hooks hooks;
    int setCount = 0;
};

TEST_F(InstallUpdateTest, InstallPlacesEveryKindInItsFolderAndNotesIt) {
    const std::vector<Pkg> packages = {
        {5, "ignored.bin", "never"},
        {8, "orvsetup", "wizard"},
        {10, "orvana.exe", "main"},
        {20, "docs.dat", "table"},
        {20, "docs.idx", "index"},
        {30, "readme.txt", "readme"},
        {40, "help\\index.htm", "help page"},
        {50, "orvana.tpl", "template"},
        {60, "libcore.so", "library"},
        {70, "orvpatch.dll", "patch"},
        {70, "tools.dll", "tool"},
        {97, "orvana.dbs", Description({{"docs", 1}})},
        {98, "registry.xml", "<registry/>"},
        {99, "links.xml", "<links/>"},
        {120, "unknown.bin", "never"},
    };
    const TaskResult result = Run(SetupMode::Install, BuildSet(packages));
    ASSERT_TRUE(result.Succeeded()) << context.Text();

    const std::map<std::string, std::string> expected = {
        {"app/orvsetup", "wizard"},
        {"app/orvana.exe", "main"},
        {"data/docs.dat", "table"},
        {"data/docs.idx", "index"},
        {"app/readme.txt", "readme"},
        {"app/help", "<folder>"},
        {"app/help/index.htm", "help page"},
        {"app/orvana.tpl", "template"},
        {"app/libcore.so", "library"},
        {"app/tools.dll", "tool"},
        {"data/orvana.dbs", Description({{"docs", 1}})},
    };
    // The patch library is placed like any file, and then removed unrun:
    // only an update runs one.
    EXPECT_EQ(Snapshot(), expected);
    EXPECT_TRUE(hooks.patchRuns.empty());

    std::vector<PlacedItem> items;
    for (const Pkg& p : packages) {
        if (p.kind == 5 || p.kind >= 98) continue;
        items.push_back({PlaceKind::File, 0, p.kind == 20 || p.kind == 97 ? P("data") : P("app"), p.name});
    }
    // Content packets come last in the set and add their own items.
    items.push_back({PlaceKind::RegistryValue, 1, "Software\\Kelmar\\Orvana", "<registry/>"});
    items.push_back({PlaceKind::RegistryValue, 1, "Software\\Kelmar\\Orvana", "<links/>"});
    EXPECT_EQ(result.placedItems, items);
    EXPECT_EQ(hooks.packets, (std::vector<std::string>{"<registry/>", "<links/>"}));
    // Every database file counts as a table of an installation.
    EXPECT_EQ(hooks.tableRuns, (std::vector<std::vector<std::string>>{{P("data/docs.dat"), P("data/docs.idx")}}));
    EXPECT_EQ(hooks.descriptions, std::vector<std::string>{P("data/orvana.dbs")});

    EXPECT_EQ(context.lines.front(), "Встановлення застосунку «Orvana»");
    EXPECT_EQ(context.lines[1], kUncheckedSetsWarning);
    EXPECT_EQ(context.lines[2], kSeparator);
    EXPECT_EQ(context.lines[3], "Копіювання файлу '" + P("app/orvsetup") + "' ...OK");
    EXPECT_NE(context.Text().find("Копіювання файлу '" + P("app/help/index.htm") + "' ...OK"), std::string::npos);
    EXPECT_EQ(context.lines[context.lines.size() - 2], kSeparator);
    EXPECT_EQ(context.lines.back(), "Встановлення застосунку завершено !");
    EXPECT_FALSE(result.makeWay);
}

TEST_F(InstallUpdateTest, InstallIntoFoldersThatCannotBeWritten) {
    struct Case {
        std::int32_t kind;
        TaskOutcome outcome;
    };
    // Application files an installation can do without are skipped with a
    // warning; any other kind stops the installation.
    const Case cases[] = {{30, TaskOutcome::Succeeded}, {50, TaskOutcome::Succeeded}, {60, TaskOutcome::Succeeded},
                          {40, TaskOutcome::Failed},    {10, TaskOutcome::Failed},    {20, TaskOutcome::Failed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        context = Context();
        const std::string folder = c.kind == 20 ? P("data") : P("app");
        fs::remove_all(env.Path("app/chk.tmp"));
        fs::remove_all(env.Path("data/chk.tmp"));
        fs::create_directories(folder);
        BlockWriteTest(folder);
        const TaskResult result = Run(SetupMode::Install, BuildSet({{c.kind, "file.bin", "x"}, {30, "zz.txt", "y"}}));
        EXPECT_EQ(result.outcome, c.outcome) << context.Text();
        EXPECT_NE(std::find(context.lines.begin(), context.lines.end(),
                            "Недостатньо прав для запису у теку '" + folder + "'"),
                  context.lines.end())
            << context.Text();
        EXPECT_FALSE(fs::exists(fs::path(folder) / "file.bin"));
    }

    // A folder that cannot be made at all, since a file stands where it or
    // one of its parents would be, is said to be a file.
    env.WriteFile("blocked", "a file");
    const struct {
        const char* app;
        const char* data;
        const char* file;
    } files[] = {
        {"blocked/app", "data", "blocked"},
        {"blocked", "data", "blocked"},
        {"app", "blocked/data", "blocked"},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.app + std::string(" ") + c.data);
        context = Context();
        fs::remove_all(env.Path("app"));
        TaskInput input = Input(SetupMode::Install, BuildSet({{10, "orvana.exe", "main"}, {20, "t.dat", "t"}}));
        input.folders.app = P(c.app);
        input.folders.data = P(c.data);
        const TaskResult result = InstallUpdate(input, context, hooks.Calls());
        EXPECT_EQ(result.outcome, TaskOutcome::Failed);
        const std::string folder = std::string(c.data).starts_with("blocked") ? P(c.data) : P(c.app);
        EXPECT_NE(std::find(context.lines.begin(), context.lines.end(),
                            "Теку '" + folder + "' не створено: '" + P(c.file) + "' є файлом, а не текою"),
                  context.lines.end())
            << context.Text();
        EXPECT_EQ(ReadAll(env.Path("blocked")), "a file");
    }
}

// One row per rule of an update: what is installed, what the set holds,
// and which packages end up placed (by their content).
TEST_F(InstallUpdateTest, UpdatePlacesOnlyWhatItsKindAllows) {
    const std::string uk = ReadAll(kVersioned);
    struct Case {
        const char* what;
        std::map<std::string, std::string> installed;
        std::vector<Pkg> packages;
        std::vector<std::string> placed;  // names of the packages that are placed
    };
    const Case cases[] = {
        // A newer wizard is never placed over the running one: it makes way
        // (see the tests of the wizard below).
        {"same wizard stays", {}, {{8, "orvsetup", "same", "2.0.0.5"}}, {}},
        {"older wizard stays", {}, {{8, "orvsetup", "old", "1.9.9.9"}}, {}},
        {"newer build of the main program",
         {{"app/orvana.exe", uk}},
         {{10, "orvana.exe", "main", "3.1.4.160"}},
         {"orvana.exe"}},
        {"newer version of the main program",
         {{"app/orvana.exe", uk}},
         {{10, "orvana.exe", "main", "3.2.0.1"}},
         {"orvana.exe"}},
        {"same main program", {{"app/orvana.exe", uk}}, {{10, "orvana.exe", "main", "3.1.4.159"}}, {}},
        {"older main program", {{"app/orvana.exe", uk}}, {{10, "orvana.exe", "main", "3.1.4.158"}}, {}},
        {"missing main program", {}, {{10, "orvana.exe", "main", "0.0.0.1"}}, {"orvana.exe"}},
        {"main program without a version table",
         {{"app/orvana.exe", "no table"}},
         {{10, "orvana.exe", "main", "0.0.0.1"}},
         {"orvana.exe"}},
        {"new table", {}, {{20, "new.dat", "t"}}, {"new.dat"}},
        {"existing table, other case", {{"data/docs.dat", "old"}}, {{20, "Docs.DAT", "t"}}, {}},
        {"blob file of an existing table", {{"data/docs.dat", "old"}}, {{20, "docs.blb", "b"}}, {}},
        {"existing blob file", {{"data/Docs.BLB", "old"}}, {{20, "docs.blb", "b"}}, {}},
        {"new blob file", {}, {{20, "docs.blb", "b"}}, {"docs.blb"}},
        {"other database files never", {}, {{20, "docs.idx", "i"}}, {}},
        {"application files never", {}, {{30, "a.txt", "a"}, {40, "b.txt", "b"}, {50, "c.txt", "c"}}, {}},
        {"existing library without a new main program", {{"app/core.dll", "old"}}, {{60, "core.dll", "new"}}, {}},
        {"missing library without a new main program", {}, {{60, "core.dll", "new"}}, {"core.dll"}},
        {"existing library with a new main program",
         {{"app/orvana.exe", uk}, {"app/core.dll", "old"}},
         {{10, "orvana.exe", "main", "4.0.0.0"}, {60, "core.dll", "new"}},
         {"orvana.exe", "core.dll"}},
        {"eay32 library of the same size stays",
         {{"app/orvana.exe", uk}, {"app/libeay32.dll", "old"}},
         {{10, "orvana.exe", "main", "4.0.0.0"}, {60, "libeay32.dll", "new"}},
         {"orvana.exe"}},
        {"eay32 library of another size",
         {{"app/orvana.exe", uk}, {"app/libeay32.dll", "older"}},
         {{10, "orvana.exe", "main", "4.0.0.0"}, {60, "libeay32.dll", "new"}},
         {"orvana.exe", "libeay32.dll"}},
        {"missing eay32 library", {}, {{60, "ssleay32.dll", "new"}}, {"ssleay32.dll"}},
        {"patch library of another name never", {}, {{70, "other.dll", "p"}}, {}},
        {"content packets never", {}, {{98, "r.xml", "<r/>"}, {99, "l.xml", "<l/>"}}, {}},
        {"unknown kinds never", {}, {{5, "x.bin", "x"}, {100, "y.bin", "y"}}, {}},
        // Placed in every update, without a line: alone it is nothing new.
        {"structure description always",
         {{"data/orvana.dbs", Description({{"a", 1}})}},
         {{97, "orvana.dbs", Description({{"a", 2}})}},
         {"orvana.dbs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledCopy(c.installed);
        const auto before = Snapshot();
        context = Context();

        const TaskResult result = Run(SetupMode::UpdateFromFile, BuildSet(c.packages));
        ASSERT_EQ(result.outcome, TaskOutcome::Succeeded) << context.Text();

        auto expected = before;
        for (const Pkg& p : c.packages) {
            if (std::find(c.placed.begin(), c.placed.end(), p.name) == c.placed.end()) continue;
            const std::string folder = p.kind == 8 ? "wizard/" : p.kind == 20 || p.kind == 97 ? "data/" : "app/";
            expected[folder + p.name] = p.content;
        }
        EXPECT_EQ(Snapshot(), expected);
        EXPECT_TRUE(hooks.packets.empty());
        // What the update placed in the installation's folders joins its record.
        for (const PlacedItem& item : result.placedItems) {
            EXPECT_NE(std::find(c.placed.begin(), c.placed.end(), item.NameValue), c.placed.end()) << item.NameValue;
            EXPECT_TRUE(item.NameRoot == P("app") || item.NameRoot == P("data")) << item.NameRoot;
        }
        EXPECT_EQ(context.lines.front(), "Оновлення застосунку «Orvana»");
        const bool onlyDescription = c.placed == std::vector<std::string>{"orvana.dbs"};
        EXPECT_EQ(context.lines.back(), c.placed.empty() || onlyDescription
                                            ? "Нові пакети даних для оновлення відсутні !"
                                            : "Оновлення застосунку завершено !");
    }
}

// The names of an installation ignore letter case, as on Windows: a
// package spelt otherwise than the installed file is that file, on every
// system, and never lands beside it.
TEST_F(InstallUpdateTest, AnUpdateTakesAPackageSpeltInAnotherCaseForTheInstalledFile) {
    const std::string uk = ReadAll(kVersioned);
    const std::string oldDescription = Description({{"a", 1}, {"b", 1}, {"c", 1}});
    const std::string newDescription = Description({{"a", 1}, {"b", 1}, {"c", 1}}, "S");
    struct Case {
        const char* what;
        std::map<std::string, std::string> installed;
        std::vector<Pkg> packages;
        std::map<std::string, std::string> changed;  // the files as the update leaves them
        std::size_t patchRuns;
    };
    const Case cases[] = {
        {"main program at the installed version",
         {{"app/orvana.exe", uk}},
         {{10, "ORVANA.EXE", "main", "3.1.4.159"}},
         {},
         0},
        {"newer main program replaces the installed one",
         {{"app/orvana.exe", uk}},
         {{10, "ORVANA.EXE", "main", "3.1.4.160"}},
         {{"app/orvana.exe", "main"}},
         0},
        {"library without a new main program",
         {{"app/orvana.exe", uk}, {"app/libcore.so", "old"}},
         {{10, "ORVANA.EXE", "main", "3.1.4.159"}, {60, "LIBCORE.SO", "new"}},
         {},
         0},
        {"library in a subfolder", {{"app/Sub/core.dll", "old"}}, {{60, "SUB\\CORE.DLL", "new"}}, {}, 0},
        {"eay32 library of the same size",
         {{"app/orvana.exe", uk}, {"app/libeay32.dll", "old"}},
         {{10, "orvana.exe", "main", "4.0.0.0"}, {60, "LIBEAY32.DLL", "new"}},
         {{"app/orvana.exe", "main"}},
         0},
        {"patch library", {}, {{70, "ORVPATCH.DLL", "patch"}}, {}, 1},
        {"structure description",
         {{"data/orvana.dbs", oldDescription}},
         {{97, "ORVANA.DBS", newDescription}},
         {{"data/orvana.dbs", newDescription}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledCopy(c.installed);
        auto expected = Snapshot();
        for (const auto& [path, content] : c.changed) expected[path] = content;
        context = Context();
        hooks = Hooks();

        const TaskResult result = Run(SetupMode::UpdateFromFile, BuildSet(c.packages));
        ASSERT_EQ(result.outcome, TaskOutcome::Succeeded) << context.Text();
        EXPECT_EQ(Snapshot(), expected) << context.Text();
        EXPECT_EQ(hooks.patchRuns.size(), c.patchRuns);
        // The tables are tested against the description just placed.
        for (const std::string& description : hooks.descriptions) EXPECT_EQ(description, P("data/orvana.dbs"));
    }
}

TEST_F(InstallUpdateTest, AnEmptySetEndsWithTheTextForNoData) {
    for (const SetupMode mode : {SetupMode::Install, SetupMode::UpdateFromFile}) {
        context = Context();
        const TaskResult result = Run(mode, BuildSet({}));
        EXPECT_TRUE(result.Succeeded());
        EXPECT_EQ(context.lines,
                  (std::vector<std::string>{
                      mode == SetupMode::Install ? "Встановлення застосунку «Orvana»" : "Оновлення застосунку «Orvana»",
                      kUncheckedSetsWarning, kSeparator,
                      mode == SetupMode::Install ? "Відсутні дані для встановлення застосунку !"
                                                 : "Нові пакети даних для оновлення відсутні !"}));
    }
}

// The verdict follows what the run itself has reported, not what a view
// keeps of the protocol: the context has no line count to ask.
TEST_F(InstallUpdateTest, TheVerdictDoesNotAskTheViewHowManyLinesItKeeps) {
    struct Case {
        const char* what;
        std::vector<Pkg> packages;
        const char* verdict;
    };
    const Case cases[] = {
        {"a new table", {{20, "new.dat", "t"}}, "Оновлення застосунку завершено !"},
        {"nothing", {}, "Нові пакети даних для оновлення відсутні !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingContext view;
        const TaskInput input = Input(SetupMode::UpdateFromFile, BuildSet(c.packages));
        ASSERT_TRUE(InstallUpdate(input, view, hooks.Calls()).Succeeded()) << view.Text();
        EXPECT_EQ(view.lines.back(), c.verdict);
    }
}

TEST_F(InstallUpdateTest, AnUnreadableSetFailsBeforeAnythingIsPlaced) {
    const TaskResult result = Run(SetupMode::UpdateFromFile, P("missing.inst"));
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_EQ(context.lines.back(), "Помилка читання даних при оновленні застосунку ( файл пакетів '" +
                                        P("missing.inst") + "' не знайдено або його не вдалося відкрити)");
    EXPECT_FALSE(fs::exists(env.Path("app")));

    // A set cut short names the file and says it is damaged.
    const std::string set = BuildSet({{30, "a.txt", "a"}});
    fs::resize_file(set, 20);
    EXPECT_EQ(Run(SetupMode::Install, set).outcome, TaskOutcome::Failed);
    EXPECT_EQ(context.lines.back(), "Помилка читання даних при встановленні застосунку ( файл пакетів '" + set +
                                        "' пошкоджено або обрізано: його перелік пакетів не вдалося прочитати)");
    EXPECT_FALSE(fs::exists(env.Path("app")));
}

// A payload that cannot be had ends the installation with the package
// named and what is wrong with it, never with the bare data error.
TEST_F(InstallUpdateTest, APayloadThatCannotBeReadNamesItsPackageAndWhy) {
    const struct {
        const char* what;
        std::int32_t kind;
        std::function<void(PackageRecord&, std::uint32_t setSize)> spoil;
        const char* reason;
    } cases[] = {
        {"beyond the end of the set", 30,
         [](PackageRecord& r, std::uint32_t size) {
             r.Offset = size;
             r.Size = 4096;
             r.Compressed = 0;
         },
         "не прочитано: його дані пошкоджено або вони виходять за межі файлу пакетів"},
        {"a packet that would inflate beyond memory", 98,
         [](PackageRecord& r, std::uint32_t) { r.FileSize = 0x7fffffff; },
         "завеликий: його розпаковані дані (2147483647 байт) не вміщаються в пам'яті"},
        {"a packet whose stream is damaged", 98, [](PackageRecord& r, std::uint32_t) { r.Size -= 4; },
         "пошкоджено: його дані не вдалося розпакувати"},
        {"a file that claims to be shorter", 30, [](PackageRecord& r, std::uint32_t) { r.FileSize = 10; },
         "пошкоджено: розпаковані дані не мають розміру 10 байт, указаного в наборі"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(env.Path("app"));
        context = Context();
        const std::string set = BuildSet({{c.kind, "victim.xml", std::string(3000, 'v')}});
        const auto size = static_cast<std::uint32_t>(fs::file_size(set));
        ChangeRecordInSet(set, "victim.xml", [&](PackageRecord& r) { c.spoil(r, size); });
        EXPECT_EQ(Run(SetupMode::Install, set).outcome, TaskOutcome::Failed);
        const std::string expected = "Помилка читання даних при встановленні застосунку  ( Пакет 'victim.xml' (вид " +
                                     std::to_string(c.kind) + ") " + c.reason + ")";
        EXPECT_NE(std::find(context.lines.begin(), context.lines.end(), expected), context.lines.end())
            << context.Text();
    }
}

TEST_F(InstallUpdateTest, TheInternetBranchFillsTheSetAndReportsItsError) {
    TaskInput input = Input(SetupMode::Install, "");
    input.keepAlive = false;
    input.proxy = ProxySettings{"proxy.local", 3128, "user", "secret"};
    InstallCalls calls = hooks.Calls();
    std::string seen;
    calls.loadFromInternet = [&](TORVPackages& set) {
        EXPECT_EQ(set.Server.Proxy, input.proxy);
        seen = set.Server.URL + " " + (set.Server.KeepAlive ? "keep" : "close");
        return Fail("connection refused");
    };
    const TaskResult result = InstallUpdate(input, context, calls);
    EXPECT_EQ(seen, PackageSetUrl() + " keep");
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_EQ(context.lines.back(), "Помилка читання даних при встановленні застосунку ( connection refused)");
    EXPECT_EQ(context.Text().find("secret"), std::string::npos);
    EXPECT_FALSE(context.progressVisible);

    // Without a hook the set's own transfer runs: against a port on this
    // machine where nobody listens, it fails with the transfer's message.
    env.Set("ORVSETUP_SERVER", "127.0.0.1:" + std::to_string(platform::FreeLoopbackPort()));
    context = Context();
    input.mode = SetupMode::UpdateFromInternet;
    input.proxy.reset();
    EXPECT_EQ(InstallUpdate(input, context, hooks.Calls()).outcome, TaskOutcome::Failed);
    EXPECT_TRUE(context.lines.back().starts_with("Помилка отримання даних при оновленні з Інтернет ( "))
        << context.lines.back();

    context = Context();
    calls.loadFromInternet = [](TORVPackages&) -> Result<void> { throw std::runtime_error("transfer broke"); };
    EXPECT_EQ(InstallUpdate(input, context, calls).outcome, TaskOutcome::Failed);
    EXPECT_EQ(context.lines.back(), "transfer broke");
    EXPECT_FALSE(context.progressVisible);
}

TEST_F(InstallUpdateTest, AnUpdateOverTheInternetSavesTheMarkedPackages) {
    env.WriteFile("app/orvana.exe", ReadAll(kVersioned));
    const std::string set =
        BuildSet({{10, "orvana.exe", "main", "3.1.4.160"}, {20, "new.dat", "t"}, {30, "a.txt", "never"}});
    TaskInput input = Input(SetupMode::UpdateFromInternet, "");
    input.saveUpdatePackage = true;
    InstallCalls calls = hooks.Calls();
    calls.loadFromInternet = [&](TORVPackages& s) { return s.LoadFromFile(set); };
    ASSERT_TRUE(InstallUpdate(input, context, calls).Succeeded()) << context.Text();

    const auto saved = ListFiles(P("backup"), "update*.inst", WithFolder::Yes);
    ASSERT_EQ(saved.size(), 1u);
    TORVPackages back;
    ASSERT_TRUE(back.LoadFromFile(saved[0]));
    ASSERT_EQ(back.Count(), 2u);
    EXPECT_EQ(back[0].Name(), "orvana.exe");
    EXPECT_EQ(back[1].Name(), "new.dat");
    EXPECT_EQ(back[1].Payload().value(), "t");
}

TEST_F(InstallUpdateTest, AStructureDescriptionWithFewerThanThreeDatasetsCountsAsMissing) {
    struct Case {
        const char* what;
        std::string installed;
        std::vector<std::string> tested;
    };
    const std::string delivered = Description({{"docs", 2}, {"clients", 1}, {"orders", 1}});
    const Case cases[] = {
        {"none installed", "", {"clients", "docs", "orders"}},
        {"two datasets", Description({{"docs", 1}, {"clients", 1}}), {"clients", "docs", "orders"}},
        {"not a description", "garbage", {"clients", "docs", "orders"}},
        // Three datasets: only what is new or restructured is tested.
        {"three alike", Description({{"docs", 2}, {"clients", 1}, {"orders", 1}}), {}},
        {"a restructured dataset",
         Description({{"docs", 2}, {"clients", 1}, {"orders", 1}}, "S"),
         {"clients", "docs", "orders"}},
        {"a new dataset", Description({{"docs", 2}, {"clients", 1}, {"notes", 1}}), {"orders"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(env.Path("data"));
        fs::create_directories(env.Path("data"));
        if (!c.installed.empty()) env.WriteFile("data/orvana.dbs", c.installed);
        hooks = Hooks();
        context = Context();
        ASSERT_TRUE(Run(SetupMode::UpdateFromFile, BuildSet({{97, "orvana.dbs", delivered}})).Succeeded())
            << context.Text();
        std::vector<std::string> tested;
        for (const std::string& name : c.tested) tested.push_back(P("data/" + name));
        if (tested.empty())
            EXPECT_TRUE(hooks.tableRuns.empty());  // nothing listed: no test pass
        else
            EXPECT_EQ(hooks.tableRuns, std::vector<std::vector<std::string>>{tested});
        EXPECT_EQ(ReadAll(env.Path("data/orvana.dbs")), delivered);
    }
}

TEST_F(InstallUpdateTest, AChangedDatasetRedeliversItsTableFilesAfterABackup) {
    const std::string old = Description({{"docs", 1}, {"clients", 1}, {"orders", 1}});
    const std::string delivered = Description({{"docs", 2}, {"clients", 1}, {"orders", 1}});
    env.WriteFile("data/orvana.dbs", old);
    env.WriteFile("data/docs.dat", "old docs");
    env.WriteFile("data/docs.idx", "old index");
    env.WriteFile("data/clients.dat", "old clients");
    env.WriteFile("backup/docs.dat.bkp", "an older backup");
    const std::string set = BuildSet({{20, "clients.dat", "new clients"},
                                      {20, "docs.dat", "new docs"},
                                      {20, "docs.idx", "new index"},
                                      {20, "docsarchive.dat", "archive"},
                                      {30, "docs.txt", "not a table"},
                                      {97, "orvana.dbs", delivered}});
    ASSERT_TRUE(Run(SetupMode::UpdateFromFile, set).Succeeded()) << context.Text();

    EXPECT_EQ(ReadAll(env.Path("data/docs.dat")), "new docs");
    EXPECT_EQ(ReadAll(env.Path("data/docs.idx")), "new index");
    EXPECT_EQ(ReadAll(env.Path("data/docsarchive.dat")), "archive");
    EXPECT_EQ(ReadAll(env.Path("data/clients.dat")), "old clients");  // its dataset did not change
    EXPECT_FALSE(fs::exists(env.Path("data/docs.txt")));
    // An earlier copy keeps its place; the new one takes the next number.
    EXPECT_EQ(ReadAll(env.Path("backup/docs.dat.bkp")), "an older backup");
    EXPECT_EQ(ReadAll(env.Path("backup/docs.dat.1.bkp")), "old docs");
    EXPECT_EQ(ReadAll(env.Path("backup/docs.idx.bkp")), "old index");
    // docsarchive.dat was new, so the table rule placed it first and the
    // re-delivery does not list it twice.
    EXPECT_EQ(hooks.tableRuns,
              (std::vector<std::vector<std::string>>{{P("data/docsarchive.dat"), P("data/docs.dat")}}));
    EXPECT_EQ(hooks.descriptions, std::vector<std::string>{P("data/orvana.dbs")});
    EXPECT_EQ(Copied(),
              (std::vector<std::string>{P("data/docsarchive.dat") + "' ...OK", P("data/docs.dat") + "' ...OK",
                                        P("data/docs.idx") + "' ...OK", P("data/docsarchive.dat") + "' ...OK"}));
}

// A re-delivered table replaces the user's only after a copy of it is kept:
// in the backup folder, else in "Backup" of the database folder, which the
// protocol names; with neither, the run fails and the table stays.
TEST_F(InstallUpdateTest, ATableIsReplacedOnlyWithACopyKeptSomewhere) {
    const std::string old = Description({{"docs", 1}, {"clients", 1}, {"orders", 1}});
    const std::string set = BuildSet(
        {{20, "docs.dat", "new docs"}, {97, "orvana.dbs", Description({{"docs", 2}, {"clients", 1}, {"orders", 1}})}});
    struct Case {
        const char* what;
        std::string backup;
        bool unwritable;
        bool fallbackBlocked;
        std::string result;  // where the copy went; empty when the run fails
    };
    env.WriteFile("afile", "x");
    const std::string fallback = P("data/Backup") + test::Native("/");
    const Case cases[] = {
        {"made when missing", P("new/backup"), false, false, P("new/backup") + test::Native("/")},
        {"cannot be made", P("afile/backup"), false, false, fallback},
        {"cannot be written", P("backup"), true, false, fallback},
        {"none given", "", false, false, fallback},
        {"no folder anywhere", P("afile/backup"), false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.WriteFile("data/orvana.dbs", old);
        env.WriteFile("data/docs.dat", "old docs");
        fs::remove_all(env.Path("data/Backup"));
        if (c.fallbackBlocked) env.WriteFile("data/Backup", "a file in the way");
        fs::create_directories(env.Path("backup"));
        context = Context();
        if (c.unwritable) BlockWriteTest(c.backup);
        TaskInput input = Input(SetupMode::UpdateFromFile, set);
        input.folders.backup = c.backup;
        const TaskResult result = InstallUpdate(input, context, hooks.Calls());
        if (c.result.empty()) {
            EXPECT_FALSE(result.Succeeded()) << context.Text();
            EXPECT_EQ(ReadAll(env.Path("data/docs.dat")), "old docs");
            EXPECT_NE(context.Text().find("Неможливо зберегти копію файлу"), std::string::npos) << context.Text();
        } else {
            ASSERT_TRUE(result.Succeeded()) << context.Text();
            EXPECT_EQ(result.backupFolder, c.result);
            EXPECT_EQ(ReadAll(env.Path("data/docs.dat")), "new docs");
            EXPECT_EQ(ReadAll(c.result + "docs.dat.bkp"), "old docs");
            if (c.result == fallback && !c.backup.empty()) {
                EXPECT_NE(context.Text().find("копії таблиць зберігаються у '" + P("data/Backup") + "'"),
                          std::string::npos)
                    << context.Text();
            }
        }
        fs::remove_all(env.Path("backup"));
        fs::remove_all(env.Path("data/Backup"));
    }
}

TEST_F(InstallUpdateTest, ADeliveredPatchLibraryRunsOnceAndIsRemoved) {
    env.WriteFile("app/orvana.exe", ReadAll(kVersioned));
    hooks.patchSucceeds = false;
    ASSERT_TRUE(Run(SetupMode::UpdateFromFile,
                    BuildSet({{10, "orvana.exe", "main", "3.1.4.160"}, {70, "orvpatch.dll", "patch"}}))
                    .Succeeded())
        << context.Text();
    EXPECT_EQ(hooks.patchRuns, (std::vector<std::vector<std::string>>{{P("app"), P("data"), "159", "160", "present"}}));
    EXPECT_FALSE(fs::exists(env.Path("app/orvpatch.dll")));
    const std::string patch = P("app/orvpatch.dll");
    const std::vector<std::string> tail(context.lines.end() - 4, context.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Очікування виконання '" + patch + "' ...Помилка",
                                              "Вилучення файлу '" + patch + "' ...OK", kSeparator,
                                              "Оновлення застосунку завершено !"}));

    // Without a main program the builds are 1; a leftover from an earlier
    // run is removed by the next update without a word.
    hooks = Hooks();
    context = Context();
    fs::remove(env.Path("app/orvana.exe"));
    env.WriteFile("app/orvpatch.dll", "left over");
    ASSERT_TRUE(Run(SetupMode::UpdateFromFile, BuildSet({{30, "a.txt", "a"}})).Succeeded());
    EXPECT_TRUE(hooks.patchRuns.empty());
    EXPECT_FALSE(fs::exists(env.Path("app/orvpatch.dll")));
    EXPECT_EQ(context.lines.back(), "Нові пакети даних для оновлення відсутні !");
}

// A stopped run, between packages or while the tables are tested, puts the
// installation back as it was: neither the old nor the new release would
// work with a mix of both.
TEST_F(InstallUpdateTest, CancelPutsTheInstallationBackAsItWas) {
    env.WriteFile("data/orvana.dbs", Description({{"docs", 1}, {"clients", 1}, {"orders", 1}}));
    env.WriteFile("data/docs.dat", "old docs");
    env.WriteFile("app/orvana.exe", ReadAll(kVersioned));
    const auto before = Snapshot();
    const std::string set = BuildSet({{10, "orvana.exe", "new main", "3.1.4.160"},
                                      {20, "first.dat", "1"},
                                      {20, "second.dat", "2"},
                                      {20, "docs.dat", "new docs"},
                                      {97, "orvana.dbs", Description({{"docs", 2}, {"clients", 1}, {"orders", 1}})}});
    struct Case {
        const char* when;
        std::function<void(RecordingContext&)> onLine;
        bool tested;
    };
    const std::vector<Case> cases = {
        {"between packages",
         [](RecordingContext& c) {
             if (c.lines.back().ends_with("first.dat' ...OK")) c.running = false;
         },
         false},
        {"while the tables are tested", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        hooks = Hooks();
        context = Context();
        context.onLine = c.onLine;
        InstallCalls calls = hooks.Calls();
        if (c.tested) {
            calls.testDatabaseTables = [this](const std::vector<std::string>& tables, const std::string&,
                                              const TaskInput&, TaskContext&) -> std::vector<std::string> {
                hooks.tableRuns.push_back(tables);
                // The checker changes a table in place before Cancel comes.
                std::ofstream(env.Path("data/docs.dat"), std::ios::trunc) << "restructured";
                context.running = false;
                return {};
            };
        }
        const TaskResult result = InstallUpdate(Input(SetupMode::UpdateFromFile, set), context, calls);
        EXPECT_EQ(result.outcome, TaskOutcome::Cancelled) << context.Text();
        EXPECT_EQ(Snapshot(), before) << context.Text();
        EXPECT_EQ(hooks.tableRuns.size(), c.tested ? 1u : 0u);
        ASSERT_GE(context.lines.size(), 3u);
        EXPECT_EQ(context.lines[context.lines.size() - 3], "Відновлення попереднього стану файлів застосунку ...OK");
        EXPECT_EQ(context.lines[context.lines.size() - 2], kSeparator);
        EXPECT_EQ(context.lines.back(), "Оновлення застосунку зупинено !");
        EXPECT_FALSE(fs::exists(env.Path("app/.orvsetup-journal")));
    }
}

// The threads of this process where the system lists them; none elsewhere.
std::optional<std::size_t> ThreadCount() {
    std::error_code ec;
    std::size_t count = 0;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++count;
    if (ec || count == 0) return std::nullopt;
    return count;
}

// An installation inflates the payloads ahead of their placing on workers,
// and one from the server fetches them ahead as well. A Cancel while some
// are under way, large ones among them, ends the run as it always has:
// nothing of the set stays, and no thread outlives the run.
TEST_F(InstallUpdateTest, CancelWhilePayloadsAreInflatedAheadLeavesNothingBehind) {
    std::vector<Pkg> packages;
    for (int i = 0; i < 16; ++i) {
        const std::size_t size = i % 4 == 1 ? 3'000'000 : 40'000;
        std::string content;
        while (content.size() < size)
            content += "line " + std::to_string(content.size() % 997) + " of file " + std::to_string(i) + "\n";
        packages.push_back({30, "f" + std::to_string(10 + i) + ".txt", content});
    }
    const std::string set = BuildSet(packages);
    for (const bool fromServer : {false, true}) {
        SCOPED_TRACE(fromServer ? "from the server" : "from the file");
        const auto threads = ThreadCount();
        auto server = std::make_unique<RangeServer>(ReadAll(set));
        context = Context();
        context.onLine = [](RecordingContext& c) {
            if (c.lines.back().ends_with("f13.txt' ...OK")) c.running = false;
        };
        InstallCalls calls = hooks.Calls();
        if (fromServer)
            calls.loadFromInternet = [&](TORVPackages& s) {
                s.Server.URL = server->Url();
                return s.LoadFromInternet();
            };
        const TaskResult result = InstallUpdate(Input(SetupMode::Install, fromServer ? "" : set), context, calls);
        EXPECT_EQ(result.outcome, TaskOutcome::Cancelled) << context.Text();
        EXPECT_EQ(Snapshot(), (std::map<std::string, std::string>{})) << context.Text();
        EXPECT_EQ(context.lines.back(), "Встановлення застосунку зупинено !");
        server.reset();  // the server's own threads
        EXPECT_EQ(ThreadCount(), threads);
    }
}

// From the server, an installation and an update ask for each payload they
// need once, in the set's order, on one connection, as a run that fetched
// each payload when it came to it did: the update nothing it passes over.
TEST_F(InstallUpdateTest, FromTheServerEachPayloadNeededIsAskedForOnceInOrder) {
    const std::string set = BuildSet({{8, "orvsetup", "an older wizard"},
                                      {10, "orvana.exe", "main", "3.1.4.160"},
                                      {20, "new.dat", "new table"},
                                      {20, "new.blb", "new blob"},
                                      {20, "old.dat", "old table again"},
                                      {30, "a.txt", std::string(300'000, 'a')},
                                      {60, "lib.dll", "library"},
                                      {97, "orvana.dbs", Description({{"docs", 1}, {"clients", 1}, {"orders", 1}})},
                                      {98, "values", "packet"}});
    std::map<std::string, std::string> rangeOf;
    {
        TORVPackages read;
        ASSERT_TRUE(read.LoadFromFile(set));
        for (std::size_t i = 0; i < read.Count(); ++i)
            rangeOf[read[i].Name()] =
                "bytes=" + std::to_string(read[i].Record.Offset) + "-" +
                std::to_string(read[i].Record.Offset + static_cast<std::uint32_t>(read[i].Record.Size) - 1);
    }
    struct Case {
        SetupMode mode;
        std::vector<std::string> needed;
    };
    const Case cases[] = {
        {SetupMode::Install,
         {"orvsetup", "orvana.exe", "new.blb", "new.dat", "old.dat", "a.txt", "lib.dll", "orvana.dbs", "values"}},
        // The wizard is not newer, the table is there, a.txt is no kind an
        // update places, and the packet is the installation's.
        {SetupMode::UpdateFromInternet, {"orvana.exe", "new.blb", "new.dat", "lib.dll", "orvana.dbs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode == SetupMode::Install ? "install" : "update");
        fs::remove_all(env.Path("app"));
        fs::remove_all(env.Path("data"));
        if (c.mode != SetupMode::Install) {
            env.WriteFile("app/orvana.exe", ReadAll(kVersioned));
            env.WriteFile("data/old.dat", "old table");
        }
        RangeServer server(ReadAll(set));
        hooks = Hooks();
        context = Context();
        InstallCalls calls = hooks.Calls();
        calls.loadFromInternet = [&](TORVPackages& s) {
            s.Server.URL = server.Url();
            return s.LoadFromInternet();
        };
        ASSERT_TRUE(InstallUpdate(Input(c.mode, ""), context, calls).Succeeded()) << context.Text();
        std::vector<std::string> expected{"bytes=0-3", "bytes=4-" + std::to_string(4 + 9 * kPackageRecordSize - 1)};
        for (const std::string& name : c.needed) expected.push_back(rangeOf[name]);
        std::vector<std::string> ranges;
        for (const auto& r : server.Requests()) ranges.push_back(r.Range);
        // Payloads that follow each other come in one request, on the
        // connections of the read-ahead, each kept alive: the same bytes,
        // each once.
        const RangeCoverage asked(ranges);
        EXPECT_EQ(asked.bytes, RangeCoverage(expected).bytes);
        EXPECT_EQ(asked.asked, asked.Held());
        EXPECT_EQ(std::vector<std::string>(ranges.begin(), ranges.begin() + 2),
                  std::vector<std::string>(expected.begin(), expected.begin() + 2));
        EXPECT_LE(server.Connections(), 5);
        EXPECT_EQ(ReadAll(env.Path("app/lib.dll")), "library");
        EXPECT_EQ(ReadAll(env.Path("data/new.blb")), "new blob");
    }
}

// A Cancel while the server keeps a payload waiting (the heartbeat of the
// wait lets the window take the click, and «Так» raises the Cancel) ends
// the run at once as stopped, never failed: what it placed is undone and
// nothing more is asked of the server.
TEST_F(InstallUpdateTest, ACancelWhileTheServerStallsEndsTheRunStoppedAndUndone) {
    const std::string set = BuildSet({{10, "orvana.exe", "main", "3.1.4.160"},
                                      {30, "a.txt", "first"},
                                      {30, "b.txt", std::string(300'000, 'b')},
                                      {60, "lib.dll", "library"}});
    RangeServer server(ReadAll(set));
    hooks = Hooks();
    context = Context();
    std::size_t asked = 0;
    context.onWait = [&](RecordingContext& c, std::int64_t) {
        if (c.waits != 10) return;
        asked = server.Requests().size();
        c.running = false;
        c.cancel->Raise();
    };
    const InstallCalls calls = StallingCalls(server);
    const TaskResult result = InstallUpdate(Input(SetupMode::Install, ""), context, calls);
    EXPECT_EQ(result.outcome, TaskOutcome::Cancelled) << context.Text();
    ASSERT_FALSE(context.lines.empty());
    EXPECT_EQ(context.lines.back(), "Встановлення застосунку зупинено !") << context.Text();
    EXPECT_GE(context.waits, 10);
    EXPECT_EQ(server.Requests().size(), asked);
    std::vector<std::string> left;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(env.Path("app"), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) left.push_back(it->path().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << context.Text();
}

// While the server keeps a payload waiting, the view hears of the wait at
// least every 100 ms, its update interval, so that the window answers and
// its Cancel comes through: counted over a stall of well over a second,
// from the first heartbeat once the payload's request has stalled.
TEST_F(InstallUpdateTest, TheViewHearsOfAStalledServerAtLeastEveryTenthOfASecond) {
    const std::string set = BuildSet({{30, "b.txt", std::string(300'000, 'b')}});
    RangeServer server(ReadAll(set));
    hooks = Hooks();
    context = Context();
    using Clock = std::chrono::steady_clock;
    bool stalling = false;
    std::optional<Clock::time_point> first;
    Clock::duration span{};
    int heard = 0;
    context.onWait = [&](RecordingContext& c, std::int64_t) {
        if (!stalling) return;
        const auto now = Clock::now();
        if (!first) first = now;
        ++heard;
        span = now - *first;
        if (span < std::chrono::milliseconds(1500)) return;
        c.running = false;
        c.cancel->Raise();
    };
    const InstallCalls calls = StallingCalls(server, [&] { stalling = true; });
    const TaskResult result = InstallUpdate(Input(SetupMode::Install, ""), context, calls);
    EXPECT_EQ(result.outcome, TaskOutcome::Cancelled) << context.Text();
    ASSERT_TRUE(first.has_value()) << context.Text();
    EXPECT_GE(heard, span / std::chrono::milliseconds(100)) << heard << " heartbeats";
}

TEST_F(InstallUpdateTest, ANewerWizardThatCannotReplaceTheRunningOneMakesWay) {
    const std::string running = test::Native(env.WriteFile("wizard/orvsetup", "running wizard"));
    fs::create_directories(env.Path("app"));
    // The new file's own version table says 3.1.4.159, newer than 2.0.0.5.
    const std::string newer = ReadAll(kVersioned);
    const TaskResult result =
        Run(SetupMode::UpdateFromFile, BuildSet({{8, "orvsetup", newer, "3.1.4.159"}, {20, "later.dat", "t"}}));
    EXPECT_TRUE(result.makeWay) << context.Text();
    EXPECT_EQ(result.outcome, TaskOutcome::Cancelled);
    EXPECT_EQ(ReadAll(running), "running wizard");
    ASSERT_EQ(result.replacements.size(), 1u);
    EXPECT_EQ(result.replacements[0].target, running);
    EXPECT_EQ(ReadAll(result.replacements[0].temporary), newer);
    // The wizard runs from outside the application folder, so the new one
    // goes there too; nothing after it is placed, and no verdict follows.
    EXPECT_EQ(ReadAll(env.Path("app/orvsetup")), newer);
    EXPECT_FALSE(fs::exists(env.Path("data/later.dat")));
    EXPECT_EQ(context.lines, (std::vector<std::string>{"Оновлення застосунку «Orvana»", kUncheckedSetsWarning,
                                                       kSeparator, "Копіювання файлу '" + running + "' ...OK",
                                                       "Копіювання файлу '" + P("app/orvsetup") + "' ...OK"}));
}

// The newer wizard goes beside the running one and into the application
// folder; when its second copy cannot be had, the update fails and is
// undone instead of making way for a wizard the installation lacks.
TEST_F(InstallUpdateTest, ANewerWizardWhoseSecondCopyFailsFailsTheUpdate) {
    const std::string running = test::Native(env.WriteFile("wizard/orvsetup", "running wizard"));
    fs::create_directories(env.Path("app"));
    RangeServer server(ReadAll(BuildSet({{8, "orvsetup", ReadAll(kVersioned), "3.1.4.159"}})));
    // The server fails every attempt from the second fetch of the wizard on.
    class FailingSecondFetch : public RecordingContext {
    public:
        explicit FailingSecondFetch(RangeServer& server) : server_(server) {}
        void ProgressPackage(const std::string& name) override {
            RecordingContext::ProgressPackage(name);
            if (packages.size() == 2) server_.FailNext(3);
        }

    private:
        RangeServer& server_;
    } view(server);
    InstallCalls calls = hooks.Calls();
    calls.loadFromInternet = [&](TORVPackages& set) {
        set.Server.URL = server.Url();
        return set.LoadFromInternet();
    };
    const TaskResult result = InstallUpdate(Input(SetupMode::UpdateFromInternet, ""), view, calls);
    EXPECT_EQ(result.outcome, TaskOutcome::Failed) << view.Text();
    EXPECT_FALSE(result.makeWay);
    EXPECT_EQ(view.packages, (std::vector<std::string>{"orvsetup", "orvsetup"}));
    EXPECT_EQ(ReadAll(running), "running wizard");
    EXPECT_FALSE(fs::exists(env.Path("app/orvsetup")));
    EXPECT_NE(std::find(view.lines.begin(), view.lines.end(),
                        "Помилка отримання даних при оновленні з Інтернет  ( сервер відповів 502: HTTP/1.1 502 Bad "
                        "Gateway)"),
              view.lines.end())
        << view.Text();
}

// The record of the wizard says it is newer, but the file it brings is not:
// its own version table is missing or no newer than the running wizard's.
// Making way would start a wizard that finds itself older again, and so on
// without end. A wizard that a replacement has just started never makes
// way a second time, whatever the set says. In every case the protocol
// says why, the running wizard stays, nothing waits in the temporary
// folder, and the update goes on to its end.
TEST_F(InstallUpdateTest, AWizardMakesWayOnlyForAFileThatIsReallyNewer) {
    struct Case {
        const char* name;
        std::string content;
        std::string recordVersion;
        std::string runningVersion;
        bool startedByReplacement;
        const char* why;
    };
    const std::string versioned = ReadAll(kVersioned);  // 3.1.4.159
    const Case cases[] = {
        {"no version table in the file", "new wizard", "2.1.0.0", "2.0.0.5", false, "не новіша"},
        {"the file is as old as the running wizard", versioned, "3.2.0.0", "3.1.4.159", false, "не новіша"},
        {"the file is older than the running wizard", versioned, "9.0.0.0", "4.0.0.0", false, "не новіша"},
        {"started by a replacement", versioned, "3.1.4.159", "2.0.0.5", true, "після заміни"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context = Context();
        for (const char* folder : {"data", "tmp"}) {
            fs::remove_all(env.Path(folder));
            fs::create_directories(env.Path(folder));
        }
        const std::string running = test::Native(env.WriteFile("app/orvsetup", "running wizard"));
        TaskInput input = Input(SetupMode::UpdateFromFile,
                                BuildSet({{8, "orvsetup", c.content, c.recordVersion}, {20, "later.dat", "t"}}));
        input.wizardPath = running;
        input.wizardVersion = c.runningVersion;
        input.startedByReplacement = c.startedByReplacement;
        const TaskResult result = InstallUpdate(input, context, hooks.Calls());

        EXPECT_TRUE(result.Succeeded()) << context.Text();
        EXPECT_FALSE(result.makeWay);
        EXPECT_EQ(ReadAll(running), "running wizard");
        EXPECT_EQ(ReadAll(env.Path("data/later.dat")), "t");
        EXPECT_NE(context.Text().find("Майстер встановлення '" + running + "' не замінено"), std::string::npos)
            << context.Text();
        EXPECT_NE(context.Text().find(c.why), std::string::npos) << context.Text();
        EXPECT_EQ(context.lines.back(), "Оновлення застосунку завершено !");
        // Nothing is left for scopy to do, and nothing stays behind.
        for (const PendingReplacement& r : result.replacements) EXPECT_FALSE(fs::exists(r.temporary)) << r.temporary;
        EXPECT_TRUE(fs::is_empty(env.Path("tmp")));
    }
}

#ifndef _WIN32
// (Windows gives a locked file its own test: a sharing violation there makes
// the update wait for scopy.)
// Another process holds a lock on the installed program while an update
// replaces it (any other local user may take such a lock). The new program
// is renamed over the old one at once; nothing is left waiting for scopy.
TEST_F(InstallUpdateTest, AnInstalledFileLockedByAnotherProcessIsReplacedInPlace) {
    const std::string installed = env.WriteFile("app/orvana.exe", "old main");
    env.WriteFile("wizard/orvsetup", "running wizard");
    ForkedChild holder([&] {
        static std::unique_ptr<platform::FileLock> lock;
        lock = platform::FileLock::Acquire(installed);
        return lock != nullptr;
    });
    ASSERT_TRUE(holder.Ready());
    ASSERT_EQ(platform::FileLock::Acquire(installed), nullptr);

    const TaskResult result = Run(SetupMode::UpdateFromFile, BuildSet({{10, "orvana.exe", "new main", "4.2.0.18"}}));
    EXPECT_TRUE(result.Succeeded()) << context.Text();
    EXPECT_EQ(ReadAll(installed), "new main");
    EXPECT_EQ(result.replacements, std::vector<PendingReplacement>{});
    EXPECT_FALSE(result.makeWay);
    EXPECT_TRUE(fs::is_empty(env.Path("tmp")));
    EXPECT_NE(context.Text().find("Копіювання файлу '" + installed + "' ...OK"), std::string::npos) << context.Text();
}

#endif

// A folder link planted in the application folder before the installation
// points elsewhere: the file meant for that folder is refused and nothing
// is written outside the installation; the installation fails.
TEST_F(InstallUpdateTest, AFolderLinkInTheApplicationFolderIsNotFollowed) {
    const std::string elsewhere = P("elsewhere");
    fs::create_directories(elsewhere);
    fs::create_directories(env.Path("app"));
    std::error_code noLink;
    fs::create_directory_symlink(elsewhere, env.Path("app/help"), noLink);
    if (noLink) GTEST_SKIP() << "the system makes no folder link here";
    const TaskResult result =
        Run(SetupMode::Install, BuildSet({{30, "readme.txt", "readme"}, {40, "help\\index.htm", "page"}}));
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(env.Path("app/help")));
    EXPECT_NE(context.Text().find("'help\\index.htm'"), std::string::npos) << context.Text();
    EXPECT_NE(context.Text().find("є посиланням"), std::string::npos) << context.Text();
}

// A set may name a package so that it lands on the run's own journal, the
// uninstall record or the settings file; placed there, the lines a hostile
// set wrote would steer the undoing of a run that then fails (a payload
// beyond the set's end fails this one). The whole set is refused before
// anything is written, installation or update, and the file the planted
// journal names stays.
TEST_F(InstallUpdateTest, ASetThatNamesAFileOfTheWizardsIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        SetupMode mode;
        std::int32_t kind;
        const char* name;
    };
    const Case cases[] = {
        {SetupMode::Install, 30, ".orvsetup-journal\\journal"},
        {SetupMode::Install, 50, ".Orvsetup-Journal./journal"},
        {SetupMode::Install, 20, "orvsetup.uninst"},
        {SetupMode::UpdateFromFile, 60, ".orvsetup-journal\\journal"},
        {SetupMode::UpdateFromFile, 60, "ORVANA.INI "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(env.Path("app"));
        fs::remove_all(env.Path("data"));
        if (c.mode == SetupMode::UpdateFromFile) env.WriteFile("app/orvana.exe", "installed");
        const std::string victim = env.WriteFile("victim.txt", "precious");
        const auto before = Snapshot();
        context = Context();
        const std::string set = BuildSet({{30, "readme.txt", "readme"},
                                          {c.kind, "placeholder", "orvsetup journal 1\nA " + victim + "\n"},
                                          {60, "zz.dll", std::string(5000, 'z')}});
        RenamePackageInSet(set, "placeholder", c.name);
        MovePayloadBeyondEnd(set, "zz.dll");
        const TaskResult result = Run(c.mode, set);
        EXPECT_EQ(result.outcome, TaskOutcome::Failed);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(ReadAll(victim), "precious");
        EXPECT_TRUE(Copied().empty()) << context.Text();
        EXPECT_EQ(context.lines.back(), "Пакети даних відхилено. Пакет '" + std::string(c.name) + "' (вид " +
                                            std::to_string(c.kind) +
                                            ") має ім'я, яке майстер встановлення залишає для власних файлів");
    }
}

// Windows takes names that differ only in letter case for one file, so a
// set with two of them for one folder would leave the second in place of
// the first there and both here. The set is refused before anything is
// written; the same name in two folders, or in one spelling twice, is not
// such a pair.
TEST_F(InstallUpdateTest, ASetWithTwoNamesEqualIgnoringCaseIsRefusedBeforeAnythingIsWritten) {
    const auto before = Snapshot();
    const TaskResult result = Run(SetupMode::Install, BuildSet({{30, "readme.txt", "readme"},
                                                                {20, "README.TXT", "in the data folder"},
                                                                {60, "help\\Index.htm", "page"},
                                                                {60, "help/index.HTM", "other page"}}));
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(Copied().empty()) << context.Text();
    EXPECT_EQ(context.lines.back(),
              "Пакети даних відхилено. Пакети 'help/index.HTM' і 'help\\Index.htm' мають імена, які Windows вважає "
              "одним файлом");
}

TEST_F(InstallUpdateTest, AFailedUpdatePutsTheInstallationBackAsItWas) {
    env.WriteFile("app/orvana.exe", ReadAll(kVersioned));
    env.WriteFile("app/core.dll", "old core");
    env.WriteFile("data/orvana.dbs", Description({{"docs", 1}, {"clients", 1}, {"orders", 1}}));
    env.WriteFile("data/docs.dat", "old docs");
    env.WriteFile("wizard/orvsetup", "running wizard");
    const auto before = Snapshot();

    const std::string set = BuildSet({{10, "orvana.exe", "new main", "3.1.4.160"},
                                      {20, "new.dat", "new table"},
                                      {60, "core.dll", "new core"},
                                      {60, "plugins\\extra.dll", std::string(20000, 'p')},
                                      {97, "orvana.dbs", Description({{"docs", 2}, {"clients", 1}, {"orders", 1}})}});
    // Damage the fourth payload in the middle of its zlib stream.
    TORVPackages read;
    ASSERT_TRUE(read.LoadFromFile(set));
    ASSERT_EQ(read[3].Name(), "plugins\\extra.dll");
    const std::uint32_t at = read[3].Record.Offset + static_cast<std::uint32_t>(read[3].Record.Size) / 2;
    read.Reset(PackageSource::None);
    {
        std::fstream f(set, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(at);
        f.write("\xff\xff\xff\xff", 4);
    }

    const TaskResult result = Run(SetupMode::UpdateFromFile, set);
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Copied().size(), 4u) << context.Text();  // three placed, the fourth failed
    EXPECT_EQ(context.lines.back(), "Відновлення попереднього стану файлів застосунку ...OK");
    EXPECT_EQ(
        context.lines[context.lines.size() - 2],
        "Помилка читання даних при оновленні застосунку  ( Пакет 'plugins\\extra.dll' (вид 60) не прочитано: його "
        "дані пошкоджено або вони виходять за межі файлу пакетів)");
    EXPECT_TRUE(hooks.tableRuns.empty());
    // The kept copies are gone too.
    for (const auto& e : fs::directory_iterator(env.Root()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".orvsetup"));
}

TEST_F(InstallUpdateTest, AnErrorWithoutAMessageGetsTheGeneralText) {
    InstallCalls calls = hooks.Calls();
    calls.testDatabaseTables = [](const std::vector<std::string>&, const std::string&, const TaskInput&,
                                  TaskContext&) -> std::vector<std::string> { throw std::runtime_error(""); };
    const std::string set = BuildSet({{20, "a.dat", "t"}, {97, "orvana.dbs", Description({{"a", 1}})}});
    for (const SetupMode mode : {SetupMode::Install, SetupMode::UpdateFromFile}) {
        context = Context();
        fs::remove_all(env.Path("data"));
        fs::create_directories(env.Path("data"));
        EXPECT_EQ(InstallUpdate(Input(mode, set), context, calls).outcome, TaskOutcome::Failed);
        ASSERT_GE(context.lines.size(), 2u);
        EXPECT_EQ(context.lines[context.lines.size() - 2],
                  std::string(mode == SetupMode::Install ? "При встановленні" : "При оновленні") +
                      " застосунку виникла непередбачувана помилка.");
        // A failed test pass is undone like any other failure.
        EXPECT_EQ(context.lines.back(), "Відновлення попереднього стану файлів застосунку ...OK");
        EXPECT_FALSE(fs::exists(env.Path("data/a.dat")));
    }
}

// Tables below a subfolder of the database folder hold the user's rows like
// those at its top: an update never delivers them again.
TEST_F(InstallUpdateTest, AnUpdateKeepsExistingTablesInSubfolders) {
    env.WriteFile("data/sub/docs.dat", "user rows");
    env.WriteFile("data/Sub/Other.DAT", "more user rows");
    const TaskResult result = Run(SetupMode::UpdateFromFile, BuildSet({{20, "sub\\docs.dat", "empty"},
                                                                       {20, "sub\\other.dat", "empty"},
                                                                       {20, "sub\\docs.blb", "blob"},
                                                                       {20, "sub\\new.dat", "new"}}));
    ASSERT_TRUE(result.Succeeded()) << context.Text();
    EXPECT_EQ(ReadAll(env.Path("data/sub/docs.dat")), "user rows");
    EXPECT_FALSE(fs::exists(env.Path("data/sub/docs.blb"))) << "a blob beside an existing table stays away";
    EXPECT_EQ(ReadAll(env.Path("data/sub/new.dat")), "new");
}

// A validly made set of an older release, used for an update, must not take
// the structure or the tables back.
TEST_F(InstallUpdateTest, AnOlderDescriptionIsNotApplied) {
    const std::string installed = Description({{"docs", 2}, {"clients", 1}, {"orders", 1}}, "A");
    env.WriteFile("data/orvana.dbs", installed);
    env.WriteFile("data/docs.dat", "user rows");
    const TaskResult result =
        Run(SetupMode::UpdateFromFile,
            BuildSet({{20, "docs.dat", "release 1 table"},
                      {97, "orvana.dbs", Description({{"docs", 1}, {"clients", 2}, {"orders", 1}})}}));
    ASSERT_TRUE(result.Succeeded()) << context.Text();
    EXPECT_EQ(ReadAll(env.Path("data/orvana.dbs")), installed);
    EXPECT_EQ(ReadAll(env.Path("data/docs.dat")), "user rows");
    EXPECT_TRUE(hooks.tableRuns.empty());
    EXPECT_NE(context.Text().find("старіший за встановлений"), std::string::npos) << context.Text();
}

// An installation over an installed copy: the user's tables are copied to
// the backup folder first, a failure puts back every file the installed
// copy had (instead of deleting them as if the run had made them), and an
// unattended one needs to be told that it may replace the copy.
TEST_F(InstallUpdateTest, AnInstallationOverAnInstalledCopy) {
    env.WriteFile("app/orvana.exe", "installed main");
    env.WriteFile("app/orvsetup.uninst", "record");
    env.WriteFile("data/docs.dat", "user rows");
    const auto before = Snapshot();
    const std::string set =
        BuildSet({{10, "orvana.exe", "new main"}, {20, "docs.dat", "empty table"}, {30, "readme.txt", "readme"}});

    TaskInput input = Input(SetupMode::Install, set);
    input.unattended = true;
    TaskResult result = InstallUpdate(input, context, hooks.Calls());
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_NE(context.Text().find("/reinstall"), std::string::npos) << context.Text();
    EXPECT_EQ(Snapshot(), before);

    // A failing record write stands for any failure after the files are in.
    context = Context();
    InstallCalls calls = hooks.Calls();
    calls.writeUninstallRecord = [](const TaskInput&, const std::vector<PlacedItem>&) {
        throw std::runtime_error("Неможливо записати файл 'orvsetup.uninst'");
    };
    input.reinstall = true;
    result = InstallUpdate(input, context, calls);
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_EQ(ReadAll(env.Path("app/orvana.exe")), "installed main");
    EXPECT_EQ(ReadAll(env.Path("data/docs.dat")), "user rows");
    EXPECT_FALSE(fs::exists(env.Path("app/readme.txt")));
    EXPECT_FALSE(fs::exists(env.Path("backup/docs.dat.bkp"))) << "the backup of an undone run goes too";

    context = Context();
    std::vector<PlacedItem> recorded;
    calls.writeUninstallRecord = [&](const TaskInput&, const std::vector<PlacedItem>& placed) { recorded = placed; };
    result = InstallUpdate(input, context, calls);
    ASSERT_TRUE(result.Succeeded()) << context.Text();
    EXPECT_EQ(ReadAll(env.Path("data/docs.dat")), "empty table");
    EXPECT_EQ(ReadAll(env.Path("backup/docs.dat.bkp")), "user rows");
    EXPECT_EQ(recorded.size(), 3u);

    // Another reinstallation copies the tables again beside the first
    // copy, which may hold the only rows the user has left.
    env.WriteFile("data/docs.dat", "rows since");
    context = Context();
    ASSERT_TRUE(InstallUpdate(input, context, calls).Succeeded()) << context.Text();
    EXPECT_EQ(ReadAll(env.Path("backup/docs.dat.bkp")), "user rows");
    EXPECT_EQ(ReadAll(env.Path("backup/docs.dat.1.bkp")), "rows since");
    EXPECT_NE(context.Text().find("' у '" + P("backup/docs.dat.1.bkp") + "' ...OK"), std::string::npos)
        << context.Text();
}

// A failed installation over an installed copy takes back the values its
// content packets wrote and gives the installed copy its own values back,
// so that the registry still points at the copy that is there.
TEST_F(InstallUpdateTest, AFailedReinstallationGivesTheRegistryItsValuesBack) {
    env.WriteFile("app/orvana.exe", "installed main");
    const std::string key = ProductRegistryKey(kProductOrvana);
    const auto open = [] {
        return platform::Registry::Open(platform::RegistryRoot::CurrentUser, platform::RegistryAccess::Write);
    };
    ASSERT_TRUE(open()->WriteValue(key, "ORVRoot", {platform::RegistryType::String, "/old/place"}));
    InstallCalls calls = hooks.Calls();
    calls.processContentPacket = [&](const std::string&, const TaskInput&, TaskContext&,
                                     std::vector<PlacedItem>& placed, const BeforePlacing& before) {
        before({PlaceKind::RegistryValue, static_cast<std::uint32_t>(platform::RegistryRoot::CurrentUser), key,
                "ORVRoot"});
        before(
            {PlaceKind::RegistryValue, static_cast<std::uint32_t>(platform::RegistryRoot::CurrentUser), key, "Path"});
        ASSERT_TRUE(open()->WriteValue(key, "ORVRoot", {platform::RegistryType::String, "/new/place"}));
        ASSERT_TRUE(open()->WriteValue(key, "Path", {platform::RegistryType::String, "/new/place"}));
        placed.push_back({PlaceKind::RegistryValue, static_cast<std::uint32_t>(platform::RegistryRoot::CurrentUser),
                          key, "ORVRoot"});
        placed.push_back(
            {PlaceKind::RegistryValue, static_cast<std::uint32_t>(platform::RegistryRoot::CurrentUser), key, "Path"});
    };
    calls.removePlacedItems = [&](const TaskInput&, TaskContext&, const std::vector<PlacedItem>& items) {
        for (const PlacedItem& item : items) open()->DeleteValue(item.NameRoot, item.NameValue);
    };
    calls.writeUninstallRecord = [](const TaskInput&, const std::vector<PlacedItem>&) {
        throw std::runtime_error("Неможливо записати файл 'orvsetup.uninst'");
    };
    const TaskResult result = InstallUpdate(
        Input(SetupMode::Install, BuildSet({{10, "orvana.exe", "new main"}, {98, "keys.xml", "<packet/>"}})), context,
        calls);
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_EQ(ReadAll(env.Path("app/orvana.exe")), "installed main");
    const auto store = open();
    ASSERT_TRUE(store->ReadValue(key, "ORVRoot")) << context.Text();
    EXPECT_EQ(store->ReadValue(key, "ORVRoot")->data, "/old/place");
    EXPECT_FALSE(store->ReadValue(key, "Path")) << "a value the installed copy did not have goes";
    EXPECT_EQ(context.lines.back(), "Відновлення попередніх значень реєстру застосунку ...OK");
}

// Where the system lists the installed programs for removal, the wizard's
// installation enters itself there, in the record like any value it wrote,
// and a failed update puts the entry back as it found it.
TEST_F(InstallUpdateTest, AnInstallationIsListedAmongTheSystemsPrograms) {
    const std::string key = ProductProgramEntryKey(kProductOrvana);
    if (key.empty()) GTEST_SKIP() << "the system keeps no list of installed programs in its registry";
    const auto user = static_cast<std::uint32_t>(platform::RegistryRoot::CurrentUser);
    InstallCalls calls = hooks.Calls();
    calls.listInstalledProgram = true;
    std::vector<PlacedItem> recorded;
    calls.writeUninstallRecord = [&](const TaskInput&, const std::vector<PlacedItem>& placed) { recorded = placed; };
    // 2049 bytes take three KiB, as the list counts them.
    const TaskResult installed = InstallUpdate(
        Input(SetupMode::Install, BuildSet({{10, "orvana.exe", std::string(2049, 'm'), "4.2.0.17"}})), context, calls);
    ASSERT_TRUE(installed.Succeeded()) << context.Text();

    const auto store = platform::Registry::Open(platform::RegistryRoot::CurrentUser, platform::RegistryAccess::Read);
    ASSERT_NE(store, nullptr);
    const std::string wizard = "\"" + P("app/orvsetup") + "\"";
    const std::pair<std::string, platform::RegistryValue> values[] = {
        {"DisplayName", {platform::RegistryType::String, "Orvana"}},
        {"DisplayVersion", {platform::RegistryType::String, "4.2.0.17"}},
        {"Publisher", {platform::RegistryType::String, "Kelmar"}},
        {"InstallLocation", {platform::RegistryType::String, P("app")}},
        {"DisplayIcon", {platform::RegistryType::String, P("app/orvana.exe")}},
        {"UninstallString", {platform::RegistryType::String, wizard + " /uninst"}},
        {"QuietUninstallString", {platform::RegistryType::String, wizard + " /uninst /quiet"}},
        {"EstimatedSize", platform::DwordValue(3)},
        {"NoModify", platform::DwordValue(1)},
        {"NoRepair", platform::DwordValue(1)},
    };
    for (const auto& [name, value] : values) {
        EXPECT_EQ(store->ReadValue(key, name), value) << name;
        EXPECT_NE(std::find(recorded.begin(), recorded.end(), PlacedItem{PlaceKind::RegistryValue, user, key, name}),
                  recorded.end())
            << name << " is not in the record";
    }
    EXPECT_FALSE(store->ReadValue(ProductRegistryKey(kProductOrvana), "DisplayName")) << "only in the entry";

    // An update by a user who may write the machine's root keeps the entry
    // where the installation made it.
    TaskInput update = Input(SetupMode::UpdateFromFile, BuildSet({{10, "orvana.exe", "newer", "4.2.0.18"}}));
    update.allUsers = true;
    context = Context();
    ASSERT_TRUE(InstallUpdate(update, context, calls).Succeeded()) << context.Text();
    EXPECT_EQ(store->ReadValue(key, "DisplayVersion"),
              (platform::RegistryValue{platform::RegistryType::String, "4.2.0.18"}));
    EXPECT_EQ(store->ReadValue(key, "EstimatedSize"), platform::DwordValue(1));
    const auto machine = platform::Registry::Open(platform::RegistryRoot::LocalMachine, platform::RegistryAccess::Read);
    EXPECT_FALSE(machine && machine->KeyExists(key)) << "listed twice";

    // An update whose record cannot be written is undone, the entry too.
    calls.writeUninstallRecord = [](const TaskInput&, const std::vector<PlacedItem>&) {
        throw std::runtime_error("Неможливо записати файл 'orvsetup.uninst'");
    };
    context = Context();
    const TaskResult updated = InstallUpdate(
        Input(SetupMode::UpdateFromFile, BuildSet({{10, "orvana.exe", std::string(9000, 'n'), "4.2.1.0"}})), context,
        calls);
    EXPECT_EQ(updated.outcome, TaskOutcome::Failed);
    EXPECT_EQ(store->ReadValue(key, "DisplayVersion"),
              (platform::RegistryValue{platform::RegistryType::String, "4.2.0.18"}))
        << context.Text();
    EXPECT_EQ(store->ReadValue(key, "EstimatedSize"), platform::DwordValue(1));
}

// The record is written while the run can still be undone: one that cannot
// be written fails the installation, which then leaves nothing behind.
TEST_F(InstallUpdateTest, ARecordThatCannotBeWrittenFailsTheRun) {
    const auto before = Snapshot();
    InstallCalls calls = hooks.Calls();
    calls.writeUninstallRecord = [](const TaskInput& input, const std::vector<PlacedItem>&) {
        // A folder in the record's place, as a hostile set could make.
        fs::create_directories(UninstallRecordPath(input));
        throw std::runtime_error("Неможливо записати файл '" + UninstallRecordPath(input) + "'");
    };
    std::vector<PlacedItem> removed;
    calls.removePlacedItems = [&](const TaskInput&, TaskContext&, const std::vector<PlacedItem>& items) {
        removed = items;
    };
    const TaskResult result =
        InstallUpdate(Input(SetupMode::Install, BuildSet({{10, "orvana.exe", "main"}, {98, "keys.xml", "<packet/>"}})),
                      context, calls);
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_EQ(removed.size(), 1u) << "the registry value the packet placed is taken back";
    fs::remove_all(UninstallRecordPath(Input(SetupMode::Install, "")));
    EXPECT_EQ(Snapshot(), before) << context.Text();
}

// What an update places joins the installation's record.
TEST_F(InstallUpdateTest, AnUpdateHandsBackWhatItPlacedForTheRecord) {
    env.WriteFile("data/docs.dat", "rows");
    std::vector<PlacedItem> recorded;
    InstallCalls calls = hooks.Calls();
    calls.writeUninstallRecord = [&](const TaskInput&, const std::vector<PlacedItem>& placed) { recorded = placed; };
    const TaskResult result = InstallUpdate(
        Input(SetupMode::UpdateFromFile, BuildSet({{20, "docs.dat", "t"}, {20, "notes.dat", "n"}, {60, "x.dll", "x"}})),
        context, calls);
    ASSERT_TRUE(result.Succeeded()) << context.Text();
    EXPECT_EQ(recorded, (std::vector<PlacedItem>{{PlaceKind::File, 0, P("data"), "notes.dat"},
                                                 {PlaceKind::File, 0, P("app"), "x.dll"}}));
}

// One bar shows the whole task, from a file or from the server alike: the
// stored bytes of the payloads the run needs, so that an update that needs
// half the tables fills it with those alone, never with the whole set. It
// moves in steps small enough to move smoothly and large enough not to
// redraw the window for every small file, and ends full.
TEST_F(InstallUpdateTest, OneBarShowsTheBytesOfThePayloadsTheRunNeeds) {
    std::vector<Pkg> packages = {{10, "orvana.exe", std::string(60'000, 'm')}};
    for (int i = 0; i < 800; ++i)
        packages.push_back({20, "t" + std::to_string(i) + ".dat", std::string(100, static_cast<char>('a' + i % 26))});
    const std::string set = BuildSet(packages);
    TORVPackages records;
    ASSERT_TRUE(records.LoadFromFile(set));
    const auto storedFrom = [&](std::size_t first) {
        std::int64_t bytes = records[0].Record.Size;
        for (std::size_t i = first + 1; i < records.Count(); ++i) bytes += records[i].Record.Size;
        return bytes;
    };
    struct Case {
        const char* what;
        SetupMode mode;
        bool fromServer;
        std::size_t tablesThere;  // t0.dat and on are in the database already
    };
    const Case cases[] = {
        {"install from the file", SetupMode::Install, false, 0},
        {"install from the server", SetupMode::Install, true, 0},
        {"update of half the tables from the file", SetupMode::UpdateFromFile, false, 400},
        {"update of half the tables from the server", SetupMode::UpdateFromInternet, true, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(P("app"));
        fs::remove_all(P("data"));
        for (std::size_t i = 0; i < c.tablesThere; ++i) env.WriteFile("data/t" + std::to_string(i) + ".dat", "rows");
        const std::int64_t total = storedFrom(c.tablesThere);
        context = Context();
        RangeServer server(ReadAll(set));
        InstallCalls calls = hooks.Calls();
        calls.loadFromInternet = [&](TORVPackages& received) {
            received.Server.URL = server.Url();
            return received.LoadFromInternet();
        };
        const TaskResult result = c.fromServer ? InstallUpdate(Input(c.mode, ""), context, calls) : Run(c.mode, set);
        ASSERT_TRUE(result.Succeeded()) << context.Text();
        EXPECT_EQ(context.taskBegins, std::vector<std::int64_t>{total});
        ASSERT_FALSE(context.taskDone.empty());
        // The record is packed as the file lays it out: its field is copied,
        // since the check takes its arguments by reference.
        const std::int64_t programSize = records[0].Record.Size;
        EXPECT_EQ(context.taskDone.front(), programSize) << "the program is placed first";
        EXPECT_EQ(context.taskDone.back(), total);
        for (std::size_t i = 1; i < context.taskDone.size(); ++i)
            EXPECT_GE(context.taskDone[i] - context.taskDone[i - 1], total / 200) << i;
        EXPECT_LT(context.taskDone.size(), 800 - c.tablesThere) << "not one step per file";
        // The bar goes once the run has ended.
        EXPECT_FALSE(context.progressVisible);
    }
}

// A restructured dataset is listed for the checker by its name alone
// ("data/clients"), while the checker changes "data/clients.dat", copies it
// into the backup folder and leaves the engine's journal beside it. A run
// that fails in the test pass (as one killed there would be undone) puts
// every table back and leaves none of the checker's files.
TEST_F(InstallUpdateTest, AFailedTestPassPutsBackTablesListedByTheirName) {
    env.WriteFile("data/orvana.dbs", Description({{"docs", 2}, {"clients", 1}, {"orders", 1}}));
    env.WriteFile("data/clients.dat", "old clients");
    env.WriteFile("data/Docs.dat", "old docs");
    const auto before = Snapshot();
    InstallCalls calls = hooks.Calls();
    std::vector<std::string> listed;
    calls.testDatabaseTables = [&](const std::vector<std::string>& tables, const std::string&, const TaskInput& input,
                                   TaskContext&) -> std::vector<std::string> {
        listed = tables;
        for (const char* file : {"clients.dat", "Docs.dat"}) {
            const fs::path table = fs::path(input.folders.data) / file;
            fs::create_directories(input.folders.backup);
            fs::copy_file(table, fs::path(input.folders.backup) / file);
            std::ofstream(table.string() + "-journal") << "hot journal";
            std::ofstream(table, std::ios::trunc) << "half restructured";
        }
        // Not the outcome of a check: the pass itself broke off.
        throw std::runtime_error("the disk went away");
    };
    const std::string set =
        BuildSet({{97, "orvana.dbs", Description({{"docs", 2}, {"clients", 1}, {"orders", 1}}, "S")}});
    const TaskResult result = InstallUpdate(Input(SetupMode::UpdateFromFile, set), context, calls);
    EXPECT_EQ(result.outcome, TaskOutcome::Failed) << context.Text();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(fs::path(listed.front()).extension(), "") << "the case this test is about";
    EXPECT_EQ(Snapshot(), before) << context.Text();
    EXPECT_FALSE(fs::exists(env.Path("backup/clients.dat")));
    EXPECT_FALSE(fs::exists(env.Path("backup/Docs.dat")));
}

}  // namespace
}  // namespace orv::test
