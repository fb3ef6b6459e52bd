// The uninstall and the roll-back on real files in a temporary home, with
// hand-written records and the real registry store.
#include "uninstall/Uninstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/RecordingContext.h"
#include "common/TempEnvironment.h"
#include "e2e/Wait.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Shortcut.h"
#include "util/SpecialFolders.h"

namespace fs = std::filesystem;
using orv::platform::Registry;
using orv::platform::RegistryAccess;
using orv::platform::RegistryRoot;
using orv::platform::RegistryType;
using orv::platform::RegistryValue;

namespace orv {
namespace {

const std::string kSep(47, '-');
// The name a shortcut file has in this platform's form.
const std::string kLink = "Orvana" + platform::ShellLinkExtension();
const std::string kClosing = "Застосунок «Orvana» вилучено з Вашого комп'ютера";
const std::string kHeading = "Вилучення застосунку";
const std::string kIncomplete = "Застосунок «Orvana» вилучено не повністю";

std::string Item(int placeType, const std::string& root, const std::string& value = {},
                 const std::string& handle = {}) {
    std::string xml = "  <item PlaceType=\"" + std::to_string(placeType) + "\"";
    if (!handle.empty()) xml += " RegKeyHandle=\"" + handle + "\"";
    if (!root.empty()) xml += " NameRoot=\"" + root + "\"";
    if (!value.empty()) xml += " NameValue=\"" + value + "\"";
    return xml + "/>\n";
}

PlacedItem Placed(std::uint8_t placeType, const std::string& root, const std::string& value = {},
                  std::uint32_t handle = 0) {
    return PlacedItem{static_cast<PlaceKind>(placeType), handle, root, value};
}

class UninstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The maker's folder in the user's data folder of this test's own
        // environment, which the special folders of Windows are not.
        maker_ = env_.Path("data") / "Kelmar";
        input_.mode = SetupMode::Uninstall;
        input_.folders.app = App();
        input_.folders.data = Data();
        input_.folders.backup = Backup();
        input_.wizardPath = platform::PathText(env_.Path("tmp") / "orvsetup.exe");
        record_ = App("orvsetup.uninst");
    }

    // Paths in the platform's form, as the program names them.
    std::string App(const std::string& name = {}) const {
        return Join(platform::PathText(maker_ / "Orvana app"), name);
    }
    std::string Data(const std::string& name = {}) const { return Join(App("Data"), name); }
    std::string Backup(const std::string& name = {}) const { return Join(Data("Backup"), name); }
    static std::string Join(const std::string& folder, const std::string& name) {
        return name.empty() ? folder : test::Native(folder + "/" + name);
    }
    // The path written with "/", as a record from elsewhere may hold it.
    static std::string Slashed(std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }

    static std::string Create(const std::string& path, const std::string& content = "x") {
        fs::create_directories(platform::Utf8Path(path).parent_path());
        std::ofstream(platform::Utf8Path(path), std::ios::binary) << content;
        return path;
    }
    static std::string Shortcut(const std::string& path, const std::string& target) {
        fs::create_directories(platform::Utf8Path(path).parent_path());
        EXPECT_TRUE(platform::CreateShellLink(platform::Utf8Path(path), platform::Utf8Path(target), "", ""));
        return path;
    }

    // A record as the writer leaves it: the items, then the record's own.
    void WriteRecord(const std::string& items) {
        Create(record_,
               "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
               "<packet version=\"4.2.0.17\" filetype=\"5\" reccount=\"0\" checksum=\"0\">\n" +
                   items + Item(4, test::Native(input_.folders.app + "/"), "orvsetup.uninst") + "</packet>\n");
    }

    static std::unique_ptr<Registry> Store(RegistryRoot root) { return Registry::Open(root, RegistryAccess::Write); }
    static void WriteValue(RegistryRoot root, const std::string& key, const std::string& name) {
        ASSERT_TRUE(Store(root)->WriteValue(key, name, RegistryValue{RegistryType::String, "v"}));
    }
    static bool HasValue(RegistryRoot root, const std::string& key, const std::string& name) {
        return Store(root)->ReadValue(key, name).has_value();
    }

    TaskResult Uninstall() { return UninstallFromRecord(input_, context_, record_); }

    // Another program that holds the store for twelve seconds, started once
    // it holds it.
    std::unique_ptr<platform::ChildProcess> HoldStore(const fs::path& store) const {
        const fs::path held = env_.Path("tmp") / "held";
        auto holder = std::make_unique<platform::ChildProcess>(
            "/bin/sh",
            std::vector<std::string>{"-c",
                                     "sqlite3 \"$0\" 'BEGIN EXCLUSIVE;' \".shell touch '$1'; sleep 12\" 'COMMIT;'",
                                     store.string(), held.string()},
            std::vector<std::string>{"PATH=/usr/bin:/bin"});
        EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(held); }));
        return holder;
    }

    test::TempEnvironment env_;
    fs::path maker_;
    TaskInput input_;
    std::string record_;
    test::RecordingContext context_;
};

TEST_F(UninstallTest, RemovesEverythingTheRecordListsAndTheFoldersItLeavesEmpty) {
    const std::string programs = Join(GetSpecialFolder(CSIDL_PROGRAMS), "Kelmar");
    const std::string group = Join(programs, "Orvana");
    const std::string desktop = platform::PathText(platform::DesktopDir());
    const std::string exe = Create(App("orvana.exe"));
    const std::string ini = Create(App("orvana.ini"));
    const std::string table = Create(Data("clients.dat"));
    std::vector<std::string> companions;
    for (const char* ext : {".idx", ".blb", ".dbk", ".ibk", ".bbk"})
        companions.push_back(Create(Data("clients") + ext));
    const std::string lock = Create(Data("dbisam.lck"));
    const std::string backup = Create(Backup("clients.dat.bkp"));
    const std::string link = Shortcut(Join(group, kLink), exe);
    const std::string desktopLink = Shortcut(Join(desktop, kLink), exe);
    WriteValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Orvana", "ORVRoot");
    WriteValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Orvana\\Options", "Language");
    WriteValue(RegistryRoot::CurrentUser, "\\Software\\Other", "Kept");
    WriteValue(RegistryRoot::LocalMachine, "\\Software\\Kelmar\\Orvana\\Shared", "Path");

    // The database folder is written with "/", as a record made elsewhere
    // may hold it; the lines name it in the platform's form all the same.
    WriteRecord(Item(4, input_.folders.app, "orvana.exe") + Item(4, Slashed(input_.folders.data), "clients.dat") +
                Item(2, "\\Software\\Kelmar\\Orvana", "ORVRoot", "2147483649") +
                Item(2, "\\Software\\Kelmar\\Orvana\\Options", "Language", "2147483649") +
                Item(2, "\\Software\\Kelmar\\Orvana\\Shared", "Path", "2147483650") + Item(3, programs) +
                Item(5, group) + Item(6, group, kLink) + Item(6, desktop, kLink) +
                Item(7, input_.folders.app, "ORVRoot") + Item(7, Slashed(input_.folders.data), "ORVData") +
                Item(7, input_.folders.backup, "ORVBackup"));
    // The folders the wizard proposes now are not the installation's: the
    // record alone says where it is.
    input_.folders = {"/nowhere/app", "/nowhere/data", "/nowhere/backup"};

    const TaskResult result = Uninstall();
    EXPECT_EQ(result.outcome, TaskOutcome::Succeeded);
    const std::vector<std::string> expected = {
        "Відкриття файлу: " + record_ + " ...OK",
        kHeading,
        kSep,
        "Вилучення теки '" + App() + "' ...OK",
        "Вилучення теки '" + Data() + "' ...OK",
        "Вилучення теки '" + Backup() + "' ...OK",
        "Вилучення файлу '" + link + "' ...OK",
        "Вилучення файлу '" + desktopLink + "' ...OK",
        "Вилучення теки '" + group + "' ...OK",
        "Вилучення файлу '" + exe + "' ...OK",
        "Вилучення файлу '" + table + "' ...OK",
        "Вилучення теки '" + programs + "' ...OK",
        "Очищення значення ключа реестру '\\Software\\Kelmar\\Orvana' 'ORVRoot' ...OK",
        "Очищення значення ключа реестру '\\Software\\Kelmar\\Orvana\\Options' 'Language' ...OK",
        "Очищення значення ключа реестру '\\Software\\Kelmar\\Orvana\\Shared' 'Path' ...OK",
        // The record goes last, once everything else is gone.
        "Вилучення файлу '" + record_ + "' ...OK",
        kSep,
        kClosing,
    };
    EXPECT_EQ(context_.lines, expected) << context_.Text();

    for (const std::string& gone : {exe, ini, table, lock, backup, link, desktopLink, record_})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    for (const std::string& gone : companions) EXPECT_FALSE(fs::exists(gone)) << gone;
    // The folders went with their contents, the maker's folders above the
    // application and in the menu included.
    EXPECT_FALSE(fs::exists(maker_));
    EXPECT_FALSE(fs::exists(platform::Utf8Path(programs)));
    EXPECT_TRUE(fs::exists(platform::DesktopDir()));
    // The values are gone and so are the keys they leave empty; the values
    // of others stay.
    EXPECT_FALSE(Store(RegistryRoot::CurrentUser)->KeyExists("\\Software\\Kelmar"));
    EXPECT_TRUE(HasValue(RegistryRoot::CurrentUser, "\\Software\\Other", "Kept"));
    EXPECT_FALSE(Store(RegistryRoot::LocalMachine)->KeyExists("\\Software"));
}

// Record shapes: what the protocol shows and what is left afterwards. Each
// case starts from the record's own file and a file "orvana.exe" in the
// application folder.
TEST_F(UninstallTest, RecordShapes) {
    const std::string& app = input_.folders.app;
    const struct {
        const char* name;
        std::string items;               // items before the record's own
        std::string rawRecord;           // instead of a written record, when set
        std::vector<std::string> lines;  // after the opening line
        bool opened;
        TaskOutcome outcome;
        bool exeRemoved;
    } cases[] = {
        {"only its own entry",
         "",
         "",
         {kHeading, kSep, "Вилучення файлу '" + App("orvsetup.uninst") + "' ...OK", kSep, kClosing},
         true,
         TaskOutcome::Succeeded,
         false},
        {"a PlaceType that is no number",
         Item(4, app, "orvana.exe") + "  <item PlaceType=\"файл\" NameRoot=\"" + app + "\"/>\n",
         "",
         {},
         false,
         TaskOutcome::Failed,
         false},
        {"PlaceType 0, negative and missing are skipped",
         "  <item PlaceType=\"0\" NameRoot=\"" + app + "\" NameValue=\"orvana.exe\"/>\n" +
             "  <item PlaceType=\"-4\" NameRoot=\"" + app + "\" NameValue=\"orvana.exe\"/>\n" + "  <item NameRoot=\"" +
             app + "\" NameValue=\"orvana.exe\"/>\n",
         "",
         {kHeading, kSep, "Вилучення файлу '" + App("orvsetup.uninst") + "' ...OK", kSep, kClosing},
         true,
         TaskOutcome::Succeeded,
         false},
        // Something the record lists was not removed, and never can be: the
        // verdict says so, once, and the record goes all the same, since a
        // record that kept it would never be done with.
        {"an unknown PlaceType fails the line before it",
         Item(9, app, "orvana.exe") + Item(4, app, "orvana.exe"),
         "",
         {kHeading, kSep + " ...Помилка", "Елемент невідомого виду 9 у файлі з даними для вилучення пропущено",
          "Вилучення файлу '" + App("orvana.exe") + "' ...OK", "Вилучення файлу '" + App("orvsetup.uninst") + "' ...OK",
          kSep, kIncomplete},
         true,
         TaskOutcome::Failed,
         true},
        {"a file item that names no folder",
         Item(6, "", kLink),
         "",
         {kHeading, kSep, "Вилучення файлу '' ...Помилка", "Відмовлено: '" + kLink + "' не є ім'ям файлу в теці ''",
          "Вилучення файлу '" + App("orvsetup.uninst") + "' ...OK", kSep, kIncomplete},
         true,
         TaskOutcome::Failed,
         false},
        // What is gone already (a run that was stopped removed it) counts as removed.
        {"a file in a folder that no longer exists",
         Item(4, App("gone"), "orvana.exe"),
         "",
         {kHeading, kSep, "Вилучення файлу '" + App("gone/orvana.exe") + "' ...OK",
          "Вилучення файлу '" + App("orvsetup.uninst") + "' ...OK", kSep, kClosing},
         true,
         TaskOutcome::Succeeded,
         false},
        {"no document at all", "", "not a packet <", {}, false, TaskOutcome::Failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(maker_);
        context_ = {};
        const std::string exe = Create(App("orvana.exe"));
        if (!c.rawRecord.empty())
            Create(record_, c.rawRecord);
        else
            WriteRecord(c.items);

        const TaskResult result = Uninstall();
        EXPECT_EQ(result.outcome, c.outcome);
        std::vector<std::string> expected = {"Відкриття файлу: " + record_ + (c.opened ? " ...OK" : " ...Помилка")};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(context_.lines, expected) << context_.Text();
        EXPECT_EQ(fs::exists(exe), !c.exeRemoved);
        // Only a record that could not be read stays: nothing it lists is
        // left that another run could remove.
        EXPECT_EQ(fs::exists(record_), !c.opened);
    }
}

TEST_F(UninstallTest, AMissingRecordIsReportedAndNothingIsRemoved) {
    const std::string exe = Create(App("orvana.exe"));
    EXPECT_EQ(Uninstall().outcome, TaskOutcome::Failed);
    ASSERT_EQ(context_.errors.size(), 1u);
    EXPECT_EQ(context_.errors[0], "Попередження|Відсутній файл з даними для вилучення застосунку «Orvana»:\n" +
                                      record_ + "\n\nВиконання завдання у автоматичному режимі не можливо");
    EXPECT_TRUE(context_.lines.empty());
    EXPECT_TRUE(fs::exists(exe));
}

// Where the record lies the registry says: while another program holds the
// registry, a record not found where the wizard looked is no proof that
// there is none, and the run says the registry is busy, with nothing removed.
TEST_F(UninstallTest, ABusyRegistryIsNotTakenForAMissingRecord) {
    const fs::path store = platform::RegistryStorePath(RegistryRoot::CurrentUser);
    if (store.empty()) GTEST_SKIP() << "the registry of this system is kept in no store file of this program";
    WriteValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Orvana", "ORVRoot");
    const std::string exe = Create(App("orvana.exe"));
    const auto holder = HoldStore(store);

    const TaskResult result = Uninstall();
    ASSERT_TRUE(holder->WaitExit(std::chrono::seconds(30)).has_value());
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_TRUE(context_.errors.empty());
    EXPECT_EQ(context_.lines, (std::vector<std::string>{"Реєстр зайнятий іншою програмою: вилучення застосунку "
                                                        "«Orvana» неможливе, нічого не вилучено. Спробуйте пізніше"}));
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_TRUE(HasValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Orvana", "ORVRoot"));
}

TEST_F(UninstallTest, TheRootKeyHandleDecidesTheStore) {
    // Not the product key itself, which the first value under it would
    // take away whole.
    const std::string key = "\\Software\\Kelmar\\Orvana\\Settings";
    for (const char* name : {"Unsigned", "Signed", "Classes"}) {
        WriteValue(RegistryRoot::CurrentUser, key, name);
        WriteValue(RegistryRoot::LocalMachine, key, name);
    }
    WriteValue(RegistryRoot::LocalMachine, key, "Machine");
    WriteValue(RegistryRoot::CurrentUser, key, "Machine");
    WriteRecord(Item(2, key, "Unsigned", "2147483649") + Item(2, key, "Signed", "-2147483647") +
                Item(2, key, "Classes", "2147483648") + Item(2, key, "Machine", "-2147483646"));
    ASSERT_EQ(Uninstall().outcome, TaskOutcome::Succeeded);
    // HKEY_CURRENT_USER both ways, and HKEY_CLASSES_ROOT, act on the user's
    // store; HKEY_LOCAL_MACHINE on the machine's alone.
    for (const char* name : {"Unsigned", "Signed", "Classes"}) {
        EXPECT_FALSE(HasValue(RegistryRoot::CurrentUser, key, name)) << name;
        EXPECT_TRUE(HasValue(RegistryRoot::LocalMachine, key, name)) << name;
    }
    EXPECT_FALSE(HasValue(RegistryRoot::LocalMachine, key, "Machine"));
    EXPECT_TRUE(HasValue(RegistryRoot::CurrentUser, key, "Machine"));
}

TEST_F(UninstallTest, OnlyTheProductKeyIsDeletedWhole) {
    WriteValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Orvana\\Deep", "A");
    WriteValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Other", "B");
    WriteRecord(Item(1, "\\software\\kelmar\\ORVANA", "", "2147483649") +
                Item(1, "\\Software\\Kelmar\\Other", "", "2147483649"));
    ASSERT_EQ(Uninstall().outcome, TaskOutcome::Succeeded);
    const auto store = Store(RegistryRoot::CurrentUser);
    EXPECT_FALSE(store->KeyExists("\\Software\\Kelmar\\Orvana"));
    EXPECT_TRUE(HasValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Other", "B"));
    EXPECT_NE(context_.Text().find("Вилучення ключа реєстру '\\software\\kelmar\\ORVANA' ...OK"), std::string::npos);

    // A product key that is gone already does not stop the values, and a
    // value whose key is missing leaves no empty key behind.
    context_ = {};
    WriteRecord(Item(1, "\\Software\\Kelmar\\Orvana", "", "2147483649") +
                Item(2, "\\Software\\Kelmar\\Orvana\\Missing", "D", "2147483649"));
    ASSERT_EQ(Uninstall().outcome, TaskOutcome::Succeeded) << context_.Text();
    EXPECT_FALSE(Store(RegistryRoot::CurrentUser)->KeyExists("\\Software\\Kelmar\\Orvana"));
    EXPECT_TRUE(HasValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Other", "B"));
}

// A shortcut that could not go keeps, beside it in the record, the menu
// folder that holds it, so that the run that removes it takes the folder
// too and no empty folder is left after a run that says everything went.
TEST_F(UninstallTest, TheFoldersOfWhatIsLeftStayInTheRecord) {
    // The group lies in the application folder, which is this test's own:
    // on Windows the programs menu is the system's, shared by the tests
    // that run beside this one.
    const std::string group = App("Menu");
    // The program stays, so that the shortcut still starts a program of
    // the installation when the second run looks at it.
    const std::string link = Shortcut(Join(group, kLink), Create(App("orvana.exe")));
    const fs::path file = platform::Utf8Path(link);
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    WriteRecord(Item(5, group) + Item(6, group, kLink));

    EXPECT_EQ(Uninstall().outcome, TaskOutcome::Failed);
    EXPECT_EQ(context_.lines.back(), kIncomplete);
    ASSERT_TRUE(fs::exists(file));

    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    context_ = {};
    EXPECT_EQ(Uninstall().outcome, TaskOutcome::Succeeded) << context_.Text();
    EXPECT_EQ(context_.lines.back(), kClosing);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(platform::Utf8Path(group)));
}

// A key goes only when the removal of what the record names in it leaves
// it empty, and with it the parents this leaves empty, whether the product
// key goes whole or value by value. A key that held nothing already, such
// as one the user made or one whose values are gone, is none of the
// removal's doing and stays.
TEST_F(UninstallTest, AKeyGoesOnlyWhenTheRemovalEmptiesIt) {
    const std::string product = "\\Software\\Kelmar\\Orvana";
    const std::string user = "2147483649";
    const std::string kept = "[Software\\Other]\n\"Kept\"=sz:v\n";
    const struct {
        const char* name;
        std::vector<std::string> values;  // key|name, written before the run
        std::vector<std::string> keys;    // made empty before the run
        std::string items;
        std::string left;  // the user's store afterwards, beside Software\Other
    } cases[] = {
        {"the values empty the product key",
         {product + "|ORVRoot", product + "|ORVData"},
         {},
         Item(2, product, "ORVRoot", user) + Item(2, product, "ORVData", user),
         ""},
        {"the product key goes whole", {product + "\\Deep|A"}, {}, Item(1, product, "", user), ""},
        {"the maker's key holds another product's",
         {product + "|ORVRoot", "\\Software\\Kelmar\\Else|B"},
         {},
         Item(1, product, "", user),
         "[Software\\Kelmar]\n[Software\\Kelmar\\Else]\n\"B\"=sz:v\n"},
        {"an empty key that was there before",
         {product + "|ORVRoot"},
         {product + "\\Options"},
         Item(2, product, "ORVRoot", user) + Item(2, product + "\\Options", "Language", user),
         "[Software\\Kelmar]\n[Software\\Kelmar\\Orvana]\n[Software\\Kelmar\\Orvana\\Options]\n"},
        {"a product key whose values are gone",
         {},
         {product},
         Item(2, product, "ORVRoot", user),
         "[Software\\Kelmar]\n[Software\\Kelmar\\Orvana]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context_ = {};
        const auto store = Store(RegistryRoot::CurrentUser);
        store->DeleteKey("\\Software");
        WriteValue(RegistryRoot::CurrentUser, "\\Software\\Other", "Kept");
        for (const std::string& value : c.values) {
            const auto bar = value.find('|');
            WriteValue(RegistryRoot::CurrentUser, value.substr(0, bar), value.substr(bar + 1));
        }
        for (const std::string& key : c.keys) ASSERT_TRUE(store->CreateKey(key));
        WriteRecord(c.items);
        EXPECT_EQ(Uninstall().outcome, TaskOutcome::Succeeded) << context_.Text();
        // The dump lists keys in order ignoring case: Kelmar before Other.
        EXPECT_EQ(store->Dump(), "[Software]\n" + c.left + kept);
    }
}

// A record is input from disk: whatever it names outside the installation's
// own places, directly, through "..", or through a link planted inside, is
// refused and stays.
TEST_F(UninstallTest, ItemsLeadingOutsideTheInstallationAreRefused) {
    const fs::path outside = env_.Path("home") / "documents";
    const std::string documents = platform::PathText(outside);
    const std::string victim = Create(Join(documents, "victim.txt"));
    const std::string victimTable = Create(Join(documents, "victim.dat"));
    const std::string victimCompanion = Create(Join(documents, "victim.idx"));
    const std::string victimLock = Create(Join(documents, "dbisam.lck"));
    const std::string empty = Join(documents, "empty");
    fs::create_directories(outside / "empty");
    fs::create_directories(platform::Utf8Path(App()));
    const fs::path group = platform::Utf8Path(Join(GetSpecialFolder(CSIDL_PROGRAMS), "Kelmar/Orvana"));
    // Windows makes symbolic links only for some users; there the cases
    // through links are left out.
    std::error_code ec;
    fs::create_directory_symlink(outside, platform::Utf8Path(App("linked")), ec);
    if (!ec) fs::create_symlink(platform::Utf8Path(victim), platform::Utf8Path(App("orvana.exe")), ec);
    if (!ec) fs::create_symlink(platform::Utf8Path(victimTable), platform::Utf8Path(App("tables.dat")), ec);
    if (!ec) fs::create_directories(group.parent_path(), ec);
    if (!ec) fs::create_directory_symlink(outside / "empty", group, ec);
    const bool links = !ec;

    struct Case {
        const char* name;
        PlacedItem item;
        std::string line;
        bool throughLink = false;
    };
    std::vector<Case> cases = {
        {"a folder of its own", Placed(4, documents, "victim.txt"), "Вилучення файлу '" + victim + "'"},
        {"up and out with ..", Placed(4, App("../../../home/documents"), "victim.txt"),
         "Вилучення файлу '" + App("../../../home/documents/victim.txt") + "'"},
        {"a linked folder in AppDir", Placed(4, App("linked"), "victim.txt"),
         "Вилучення файлу '" + App("linked/victim.txt") + "'", true},
        {"a table in a linked folder", Placed(4, App("linked"), "victim.dat"),
         "Вилучення файлу '" + App("linked/victim.dat") + "'", true},
        {"a link in place of a file", Placed(4, App(), "orvana.exe"), "Вилучення файлу '" + App("orvana.exe") + "'",
         true},
        {"a link in place of a table", Placed(4, App(), "tables.dat"), "Вилучення файлу '" + App("tables.dat") + "'",
         true},
        {"a name that climbs", Placed(6, App(), "../../../home/documents/victim.txt"),
         "Вилучення файлу '" + App("../../../home/documents/victim.txt") + "'"},
        {"a folder outside", Placed(5, empty), "Вилучення теки '" + empty + "'"},
        {"a folder outside as one made for the installation", Placed(7, empty, "ORVParent"),
         "Вилучення теки '" + empty + "'"},
        {"a linked program group", Placed(5, platform::PathText(group)),
         "Вилучення теки '" + platform::PathText(group) + "'", true},
    };
    // Where paths name drives and servers (Windows), a record may lead out
    // through them as well: a name that climbs with "\\", a name that is a
    // path on a drive of its own or on a drive's current folder ("C:x"), a
    // folder on a server, and folders that hang on the current drive or on
    // the current folder of a drive, whatever the current folder then is.
    if (outside.has_root_name()) {
        const std::string drive = platform::PathText(outside.root_name());
        const std::string belowRoot = platform::PathText(outside.relative_path());
        cases.push_back({"a name that climbs with backslashes",
                         Placed(6, App(), "..\\..\\..\\home\\documents\\victim.txt"),
                         "Вилучення файлу '" + App("../../../home/documents/victim.txt") + "'"});
        cases.push_back({"a name on a drive", Placed(4, App(), victim), "Вилучення файлу ''"});
        cases.push_back(
            {"a name on a drive's current folder", Placed(4, App(), drive + "victim.txt"), "Вилучення файлу ''"});
        cases.push_back({"a folder on a server", Placed(4, "\\\\server\\share", "victim.txt"),
                         "Вилучення файлу '\\\\server\\share\\victim.txt'"});
        cases.push_back({"a folder on the current drive", Placed(4, "\\" + belowRoot, "victim.txt"),
                         "Вилучення файлу '\\" + belowRoot + "\\victim.txt'"});
        cases.push_back({"a folder on a drive's current folder", Placed(4, drive + belowRoot, "victim.txt"),
                         "Вилучення файлу '" + drive + belowRoot + "\\victim.txt'"});
        cases.push_back({"a folder item on a drive's current folder", Placed(5, drive + belowRoot + "\\empty"),
                         "Вилучення теки '" + drive + belowRoot + "\\empty'"});
    }
    for (const auto& c : cases) {
        if (c.throughLink && !links) continue;
        SCOPED_TRACE(c.name);
        context_ = {};
        RemoveInstalledItems(input_, context_, {c.item}, RemovalKind::Uninstall);
        ASSERT_GE(context_.lines.size(), 3u);
        EXPECT_EQ(context_.lines[2], c.line + " ...Помилка");
        // The next line says why.
        ASSERT_GE(context_.lines.size(), 4u);
        EXPECT_TRUE(context_.lines[3].starts_with("Відмовлено: ")) << context_.Text();
        for (const std::string& kept : {victim, victimTable, victimCompanion, victimLock})
            EXPECT_TRUE(fs::exists(platform::Utf8Path(kept))) << kept;
        EXPECT_TRUE(fs::is_directory(outside / "empty"));
    }
    // Where nothing is left under an outside name (the desktop has moved
    // since the installation), nothing is refused: the item is done, and the
    // record can still be completed.
    const std::string moved = platform::PathText(env_.Path("old-desktop"));
    context_ = {};
    RemoveInstalledItems(input_, context_, {Placed(4, moved, "Orvana.desktop")}, RemovalKind::Uninstall);
    ASSERT_GE(context_.lines.size(), 3u);
    EXPECT_EQ(context_.lines[2], "Вилучення файлу '" + Join(moved, "Orvana.desktop") + "' ...OK");
    if (!links) return;
    // The links themselves are no files of the installation either.
    EXPECT_TRUE(fs::is_symlink(platform::Utf8Path(App("orvana.exe"))));
    EXPECT_TRUE(fs::is_symlink(group));
}

// The reach of an uninstall is what the system calls the installation: the
// folders of the folder keys when they name the record's folder, else that
// folder alone, and the values of the product key. A record that names
// anything else, or a folder item that would widen the reach, or a link
// that stands in place of a folder of the installation, removes nothing
// outside it, and each refusal says why.
TEST_F(UninstallTest, ARecordReachesOnlyWhatTheSystemCallsTheInstallation) {
    const fs::path victim = env_.Path("home") / "victim";
    const std::string outside = platform::PathText(victim);
    const std::string run = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const auto keys = [&](bool withBackup) {
        const auto store = Store(RegistryRoot::CurrentUser);
        const std::string product = "\\Software\\Kelmar\\Orvana";
        ASSERT_TRUE(store->WriteValue(product, "ORVRoot", RegistryValue{RegistryType::String, App()}));
        ASSERT_TRUE(store->WriteValue(product, "ORVData", RegistryValue{RegistryType::String, Data()}));
        if (withBackup) {
            ASSERT_TRUE(store->WriteValue(product, "ORVBackup", RegistryValue{RegistryType::String, Backup()}));
        }
    };
    // Windows makes symbolic links only for some users; there the cases
    // through links are left out.
    const auto link = [&](const std::string& at) {
        fs::create_directories(platform::Utf8Path(at).parent_path());
        std::error_code ec;
        fs::create_directory_symlink(victim, platform::Utf8Path(at), ec);
        return !ec;
    };
    const struct {
        const char* name;
        std::function<bool()> arrange;  // false: the case cannot be made here
        std::string items;
        std::string refusal;
    } cases[] = {
        {"a file in a folder of its own", [] { return true; }, Item(4, outside, "a.txt"),
         "Відмовлено: '" + Join(outside, "a.txt") + "' лежить поза теками застосунку «Orvana»"},
        {"a folder item that would widen the reach", [] { return true; },
         Item(7, outside, "ORVData") + Item(4, outside, "clients.dat"),
         "Відмовлено: '" + outside + "' лежить поза теками застосунку «Orvana»"},
        {"folder keys of the installation and a folder item elsewhere",
         [&] {
             keys(false);
             return true;
         },
         Item(7, outside, "ORVBackup") + Item(4, outside, "a.txt"),
         "Відмовлено: '" + Join(outside, "a.txt") + "' лежить поза теками застосунку «Orvana»"},
        {"another program's autostart value", [] { return true; }, Item(2, run, "Other", "2147483649"),
         "Відмовлено: значення реєстру '" + run + "' 'Other' не належить застосунку «Orvana»"},
        {"a link in place of the database folder, named by the folder keys",
         [&] {
             keys(false);
             return link(Data());
         },
         Item(4, Data(), "clients.dat") + Item(7, Data(), "ORVData"),
         "Відмовлено: '" + Data("clients.dat") + "' веде через посилання, за яким вилучення не йде"},
        {"a link in place of the database folder, named by the record", [&] { return link(Data()); },
         Item(4, Data(), "clients.dat") + Item(7, Data(), "ORVData"),
         "Відмовлено: '" + Data("clients.dat") + "' веде через посилання, за яким вилучення не йде"},
        {"a link in place of the backup folder",
         [&] {
             keys(true);
             return link(Backup());
         },
         Item(7, Backup(), "ORVBackup"),
         "Відмовлено: '" + Backup() + "' веде через посилання, за яким вилучення не йде"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(maker_);
        Store(RegistryRoot::CurrentUser)->DeleteKey("\\Software\\Kelmar");
        context_ = {};
        const std::vector<std::string> kept = {Create(Join(outside, "a.txt")), Create(Join(outside, "clients.dat")),
                                               Create(Join(outside, "clients.idx")), Create(Join(outside, "x.bkp"))};
        WriteValue(RegistryRoot::CurrentUser, run, "Other");
        fs::create_directories(platform::Utf8Path(App()));
        if (!c.arrange()) continue;
        WriteRecord(c.items);

        EXPECT_EQ(Uninstall().outcome, TaskOutcome::Failed);
        EXPECT_NE(std::find(context_.lines.begin(), context_.lines.end(), c.refusal), context_.lines.end())
            << context_.Text();
        EXPECT_EQ(context_.lines.back(), kIncomplete);
        for (const std::string& file : kept) EXPECT_TRUE(fs::exists(platform::Utf8Path(file))) << file;
        EXPECT_TRUE(HasValue(RegistryRoot::CurrentUser, run, "Other"));
        // The record stays, listing what was refused, for whoever looks.
        EXPECT_TRUE(fs::exists(platform::Utf8Path(record_)));
    }
}

// On the desktop and in the programs menu's maker folder, which are the
// user's, only the shortcut the installation made goes: a link file that
// starts a program of the installation. Anything else a record names there
// stays, and the line says why.
TEST_F(UninstallTest, TheDesktopAndTheMenuGiveUpOnlyTheInstallationsShortcuts) {
    const std::string exe = Create(App("orvana.exe"));
    // A program of the user's, which a link reaches by climbing out of the
    // installation.
    Create(platform::PathText(env_.Path("home") / "tool.exe"));
    const struct {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool removed;
    } cases[] = {
        {kLink, [&](const fs::path& p) { Shortcut(p.string(), exe); }, true},
        {"thesis.odt", [](const fs::path& p) { Create(p.string(), "my thesis"); }, false},
        {"Other" + platform::ShellLinkExtension(), [](const fs::path& p) { Shortcut(p.string(), "/usr/bin/other"); },
         false},
        {"Climbing" + platform::ShellLinkExtension(),
         [&](const fs::path& p) { Shortcut(p.string(), App("../../../home/tool.exe")); }, false},
    };
    const fs::path group = platform::Utf8Path(Join(GetSpecialFolder(CSIDL_PROGRAMS), "Kelmar/Orvana"));
    for (const fs::path& folder : {platform::DesktopDir(), group})
        for (const auto& c : cases) {
            SCOPED_TRACE(platform::PathText(folder / c.name));
            context_ = {};
            const fs::path file = folder / c.name;
            c.make(file);
            WriteRecord(Item(6, platform::PathText(folder), c.name));
            const TaskResult result = Uninstall();
            EXPECT_EQ(fs::exists(file), !c.removed);
            EXPECT_EQ(result.outcome, c.removed ? TaskOutcome::Succeeded : TaskOutcome::Failed);
            // What could not go keeps the record for another try.
            EXPECT_EQ(fs::exists(record_), !c.removed) << context_.Text();
            const std::string why = "Відмовлено: '" + platform::PathText(file) + "' не є ярликом застосунку «Orvana»";
            EXPECT_EQ(std::find(context_.lines.begin(), context_.lines.end(), why) != context_.lines.end(), !c.removed)
                << context_.Text();
            fs::remove(record_);
            // On Windows the programs menu is the system's own, shared by
            // every test: nothing of this one stays there.
            fs::remove(file);
        }
    std::error_code ec;
    fs::remove(group, ec);
    fs::remove(group.parent_path(), ec);
}

// The registry store is busy (another process holds its write lock for
// longer than the store waits): the line says so, and the record stays
// with what is left.
TEST_F(UninstallTest, AValueTheStoreKeepsKeepsTheRecord) {
    const fs::path store = platform::RegistryStorePath(RegistryRoot::CurrentUser);
    // Where the registry is the system's own, no file of it can be held.
    if (store.empty()) GTEST_SKIP() << "the registry of this system is kept in no store file of this program";
    WriteValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Orvana", "ORVRoot");
    const std::string exe = Create(App("orvana.exe"));
    WriteRecord(Item(4, App(), "orvana.exe") + Item(2, "\\Software\\Kelmar\\Orvana", "ORVRoot", "2147483649"));
    const auto holder = HoldStore(store);

    const TaskResult result = Uninstall();
    ASSERT_TRUE(holder->WaitExit(std::chrono::seconds(30)).has_value());
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    // The line that failed is followed by why.
    EXPECT_NE(context_.Text().find("Очищення значення ключа реестру '\\Software\\Kelmar\\Orvana' 'ORVRoot' ...Помилка\n"
                                   "Реєстр зайнятий іншою програмою, запис неможливий. Спробуйте пізніше\n"),
              std::string::npos)
        << context_.Text();
    EXPECT_EQ(context_.lines.back(), kIncomplete);
    EXPECT_FALSE(fs::exists(exe));
    ASSERT_TRUE(HasValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Orvana", "ORVRoot"));

    // The record now lists what is left; the next run finishes the job.
    ASSERT_TRUE(fs::exists(record_));
    EXPECT_EQ(test::ReadAll(record_).find("orvana.exe"), std::string::npos);
    context_ = {};
    EXPECT_EQ(Uninstall().outcome, TaskOutcome::Succeeded) << context_.Text();
    EXPECT_FALSE(HasValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Orvana", "ORVRoot"));
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_FALSE(fs::exists(maker_));
}

// A record written before it named the installation's folders: the
// database and backup folders come from the folder keys it lists.
TEST_F(UninstallTest, AnOlderRecordFindsTheFoldersByTheFolderKeys) {
    const fs::path data = env_.Path("home") / "base";
    ASSERT_TRUE(Store(RegistryRoot::CurrentUser)
                    ->WriteValue("\\Software\\Kelmar\\Orvana", "ORVRoot", RegistryValue{RegistryType::String, App()}));
    ASSERT_TRUE(
        Store(RegistryRoot::CurrentUser)
            ->WriteValue("\\Software\\Kelmar\\Orvana", "ORVData", RegistryValue{RegistryType::String, data.string()}));
    const std::string table = Create((data / "clients.dat").string());
    WriteRecord(Item(4, data.string(), "clients.dat") + Item(2, "\\Software\\Kelmar\\Orvana", "ORVData", "2147483649") +
                Item(2, "\\Software\\Kelmar\\Orvana", "ORVRoot", "2147483649"));
    input_.folders = {"/nowhere/app", "/nowhere/data", "/nowhere/backup"};
    EXPECT_EQ(Uninstall().outcome, TaskOutcome::Succeeded) << context_.Text();
    EXPECT_FALSE(fs::exists(table));
    EXPECT_FALSE(fs::exists(data)) << "the database folder went when empty";
    EXPECT_FALSE(fs::exists(maker_));
}

TEST_F(UninstallTest, TableCompanionsGoAndTheLockFileOnlyOnce) {
    const std::string second = (maker_ / "Orvana app" / "Archive").string();
    const std::string a = Create(Data("a.dat"));
    const std::string b = Create(Join(second, "b.dat"));
    std::vector<std::string> companions;
    for (const std::string& base : {Data("a"), Join(second, "b")})
        for (const char* ext : {".idx", ".blb", ".dbk", ".ibk", ".bbk"}) companions.push_back(Create(base + ext));
    const std::string lockA = Create(Data("dbisam.lck"));
    const std::string lockB = Create(Join(second, "dbisam.lck"));
    // A file held by another program and a read-only one cannot be deleted.
    const std::string held = Create(Data("held.dat"));
    const std::string readOnly = Create(Data("readonly.dll"));
    fs::permissions(readOnly, fs::perms::owner_read, fs::perm_options::replace);
    auto lock = platform::FileLock::Acquire(held);
    ASSERT_TRUE(lock);

    const TaskResult result = RemoveInstalledItems(
        input_, context_,
        {Placed(4, input_.folders.data, "a.dat"), Placed(4, second, "b.dat"),
         Placed(4, input_.folders.data, "held.dat"), Placed(4, input_.folders.data, "readonly.dll")},
        RemovalKind::Uninstall);
    // The files that stay make the uninstall incomplete. A file another
    // process holds stays only where the system keeps such a file from
    // going (Windows); here it goes, whoever holds it.
    const bool heldStays = fs::path::preferred_separator != '/';
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_EQ(context_.lines.back(), kIncomplete);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    for (const std::string& gone : companions) EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_NE(fs::exists(lockA), fs::exists(lockB));
    EXPECT_EQ(fs::exists(held), heldStays);
    EXPECT_TRUE(fs::exists(readOnly));
    EXPECT_NE(context_.Text().find("Вилучення файлу '" + held + (heldStays ? "' ...Помилка" : "' ...OK")),
              std::string::npos);
    EXPECT_NE(context_.Text().find("Вилучення файлу '" + readOnly + "' ...Помилка"), std::string::npos);
}

TEST_F(UninstallTest, ARollBackRemovesWhatWasPlacedAndStaysFailed) {
    const std::string exe = Create(App("orvana.exe"));
    const std::string table = Create(Data("clients.dat"));
    WriteValue(RegistryRoot::CurrentUser, "\\Software\\Kelmar\\Orvana", "ORVRoot");
    input_.mode = SetupMode::Install;
    const TaskResult result = RemoveInstalledItems(
        input_, context_,
        {Placed(4, input_.folders.app, "orvana.exe"), Placed(4, input_.folders.data, "clients.dat"),
         Placed(2, "\\Software\\Kelmar\\Orvana", "ORVRoot", 0x80000001)},
        RemovalKind::RollBack);
    EXPECT_EQ(result.outcome, TaskOutcome::Failed);
    EXPECT_EQ(context_.lines.back(), "Встановлення застосунку «Orvana» скасовано");
    EXPECT_FALSE(fs::exists(maker_));
    EXPECT_FALSE(Store(RegistryRoot::CurrentUser)->KeyExists("\\Software\\Kelmar"));

    // Nothing noted: no line at all.
    test::RecordingContext quiet;
    EXPECT_EQ(RemoveInstalledItems(input_, quiet, {}, RemovalKind::RollBack).outcome, TaskOutcome::Failed);
    EXPECT_TRUE(quiet.lines.empty());
}

TEST_F(UninstallTest, AWizardInTheApplicationFolderKeepsThatFolder) {
    const std::string wizard = Create(App("orvsetup.exe"));
    input_.wizardPath = wizard;
    fs::create_directories(Data());
    WriteRecord(Item(7, Data(), "ORVData") + Item(4, App(), "orvsetup.exe"));
    ASSERT_EQ(Uninstall().outcome, TaskOutcome::Succeeded) << context_.Text();
    // The running wizard's own file is left to the form's closing.
    EXPECT_NE(context_.Text().find("Вилучення файлу '" + wizard + "' ...OK"), std::string::npos) << context_.Text();
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_TRUE(fs::exists(wizard));
    EXPECT_FALSE(fs::exists(input_.folders.data));
}

TEST(IsRunFromAppDirTest, Cases) {
    const struct {
        std::string appDir;
        std::string wizard;
        bool inside;
    } cases[] = {
        {"/opt/Kelmar/Orvana", "/opt/Kelmar/Orvana/orvsetup.exe", true},
        {"/opt/Kelmar/Orvana/", "/opt/Kelmar/Orvana/orvsetup.exe", true},
        // Either separator where the platform takes both.
        {test::Native("/opt/Kelmar/Orvana"), "/opt/Kelmar/Orvana/orvsetup.exe", true},
        {"/opt/kelmar/ORVANA", "/opt/Kelmar/Orvana/orvsetup.exe", true},
        {"/opt/Kelmar/Orvana", "/opt/Kelmar/Orvana/bin/orvsetup.exe", false},
        {"/opt/Kelmar/Orvana", "/tmp/orvsetup.exe", false},
        {"", "orvsetup.exe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRunFromAppDir(c.appDir, c.wizard), c.inside) << c.appDir << " " << c.wizard;
}

TEST(RemoveAppFolderTest, TakesTheMakersFolderAlongOnlyWhenEmpty) {
    test::TempEnvironment env;
    const fs::path maker = env.Path("data") / "Kelmar";
    fs::create_directories(maker / "Orvana");
    RemoveAppFolder((maker / "Orvana").string() + "/");
    EXPECT_FALSE(fs::exists(maker));

    fs::create_directories(maker / "Orvana");
    env.WriteFile("data/Kelmar/Other/keep.txt");
    RemoveAppFolder((maker / "Orvana").string());
    EXPECT_FALSE(fs::exists(maker / "Orvana"));
    EXPECT_TRUE(fs::exists(maker / "Other" / "keep.txt"));

    // A folder that still holds something stays, and so does a parent that
    // is not the maker's folder.
    env.WriteFile("data/Vendor/Orvana/keep.txt");
    RemoveAppFolder((env.Path("data") / "Vendor" / "Orvana").string());
    EXPECT_TRUE(fs::exists(env.Path("data") / "Vendor" / "Orvana" / "keep.txt"));
    fs::create_directories(env.Path("data") / "Vendor" / "Empty");
    RemoveAppFolder((env.Path("data") / "Vendor" / "Empty").string());
    EXPECT_FALSE(fs::exists(env.Path("data") / "Vendor" / "Empty"));
    EXPECT_TRUE(fs::exists(env.Path("data") / "Vendor"));
}

// The folders an installation made above its application folder go with it
// once empty; a folder named so that does not hold the application folder
// is none of them and stays.
TEST(RemoveAppFolderTest, TakesTheFoldersMadeAboveItWhenEmpty) {
    test::TempEnvironment env;
    const fs::path made = env.Path("home") / "Made";
    const fs::path app = made / "Deeper" / "Orvana";
    const fs::path unrelated = env.Path("home") / "Unrelated";
    fs::create_directories(app);
    fs::create_directories(unrelated);
    RemoveAppFolder(platform::PathText(app), {platform::PathText(made), platform::PathText(made / "Deeper"),
                                              platform::PathText(unrelated), platform::PathText(app / "Below")});
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_directory(unrelated));
    EXPECT_TRUE(fs::is_directory(env.Path("home")));

    // No installation makes the home folder: a record that names it so
    // leaves it, though nothing else is in it.
    fs::remove(unrelated);
    const fs::path inHome = env.Path("home") / "Orvana";
    fs::create_directories(inHome);
    RemoveAppFolder(platform::PathText(inHome), {platform::PathText(env.Path("home"))});
    EXPECT_FALSE(fs::exists(inHome));
    EXPECT_TRUE(fs::is_directory(env.Path("home")));
}

}  // namespace
}  // namespace orv
