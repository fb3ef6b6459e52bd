/*
 * Feeds XML packets built in memory to ProcessContentPacket and compares what it leaves behind:
 * the lines told to the recording context, the list of placed items, the registry dumps and the
 * files on disk. The fixture holds the input, the context and the list, and they gather content
 * over calls, so tests that run several cases clear what they compare. The paths come from a
 * temporary environment; some loops set up a fresh one per case, which hides the fixture's, while
 * the folders in the input still point into the fixture's. Failure cases spoil one place first and
 * then check both what was done before the error and what was not done after it.
 */
#include "engine/ContentPackets.h"

#include "common/DesktopEntry.h"
#include "common/RecordingContext.h"
#include "common/TempEnvironment.h"
#include "platform/ForkedChild.h"
#include "platform/Registry.h"
#include "platform/Shortcut.h"
#include "util/ProductKeys.h"
#include "util/SpecialFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace orv {
namespace {

using platform::Registry;
using platform::RegistryAccess;
using platform::RegistryRoot;

// The root number a noted registry value carries. Placed items of the other kinds are expected
// with 0 in its place.
constexpr std::uint32_t kUser = 0x80000001;
constexpr std::uint32_t kMachine = 0x80000002;
// The parentheses matter: they ask for 47 dashes, while braces would make a string of two
// characters, the one with code 47 and a dash.
const std::string kSeparator(47, '-');
// With the separator, this is what a packet that is not empty writes before its items are checked,
// so refused packets are expected to leave these two lines as well.
const std::string kOpening = "Обробка вхідного пакету...";

// One item in the order the tests' braces fill it. For type 98 the value is a registry path and
// itemValue its data; for type 99 they are a title and a target, or the {group} mark, and the
// comment may ask for a desktop link.
struct Item {
    std::string type;
    std::string value;
    std::string itemValue;
    std::string comment;
};

// Escapes text for an attribute in double quotes. It goes through the input once, character by
// character, so the ampersands it adds are not escaped again: a<"b" becomes a&lt;&quot;b&quot;.
// The bytes of Ukrainian letters match none of the three characters and pass unchanged.
std::string Attr(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// An empty type leaves the ItemType attribute out altogether rather than writing it empty, which
// is how a test gets an item without a type. The type itself is written unescaped, so it has to be
// plain text.
std::string Packet(const std::vector<Item>& items) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<packet>\n";
    for (const Item& item : items)
        xml += "  <item" + (item.type.empty() ? "" : " ItemType=\"" + item.type + "\"") + " Value=\"" +
               Attr(item.value) + "\" ItemValue=\"" + Attr(item.itemValue) + "\" Comment=\"" + Attr(item.comment) +
               "\"/>\n";
    return xml + "</packet>\n";
}

// A store that cannot be opened for reading gives an empty text, so a test can compare with "" to
// say that nothing was written under this root.
std::string DumpOf(RegistryRoot root) {
    const auto reg = Registry::Open(root, RegistryAccess::Read);
    return reg ? reg->Dump() : std::string();
}

using test::ReadAll;

// Every file below folder, relative to it.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    // A missing folder sets ec and the loop is not entered, so it reads as an empty list. Tests
    // rely on this for folders that must not have been made. Subfolders are listed too, not only
    // files.
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        files.push_back(fs::relative(it->path(), folder).string());
    // The order of a directory walk is unspecified, so the list is sorted before it is compared
    // with a fixed one.
    std::sort(files.begin(), files.end());
    return files;
}

// Members are set up anew for each test, but not for the cases a test loops over.
class ContentPacketsTest : public ::testing::Test {
protected:
    ContentPacketsTest() {
        input.mode = SetupMode::Install;
        // Folders with blanks and quotes, as a user may choose them.
        input.folders = {env.Path("home/My \"Apps\"/Orvana").string(), env.Path("home/Orvana Data").string(),
                         env.Path("home/Orvana Data/Backup").string()};
        // Called for its effect: the desktop folder exists before a test starts. A test that sets
        // up another environment has to call it again, since this one was made in the fixture's.
        Desktop();
    }

    // The list is filled in place, so when a packet throws, the items noted up to then stay in it
    // and can be checked. A second call without a clear adds to the lines and items of the first.
    void Process(const std::string& packet) { ProcessContentPacket(packet, input, context, placed); }

    // The folders of the environment in force (a test may set up another).
    static std::string Programs() {
        // The folder comes with a separator at its end, which is cut here so that callers can
        // append "/kelmar/" without doubling it. Unlike Desktop, this makes no folder, so a test
        // can check that the menu folder is still absent.
        const std::string folder = GetSpecialFolder(CSIDL_PROGRAMS);
        return folder.substr(0, folder.size() - 1);
    }
    // Makes the folder if needed and returns it with its separator at the end, so a file name is
    // appended directly.
    static std::string Desktop() {
        fs::create_directories(GetSpecialFolder(CSIDL_DESKTOP));
        return GetSpecialFolder(CSIDL_DESKTOP);
    }

    // Declared first, so it is set up before the other members and outlives them; the constructor
    // takes the input's folders from it.
    test::TempEnvironment env;
    TaskInput input;
    test::RecordingContext context;
    std::vector<PlacedItem> placed;
};

// Runs each value through both modes. The separator right after the placeholder becomes one slash
// in both, and one at the end is dropped; in between, Path turns backslashes into slashes and Data
// keeps them.
TEST_F(ContentPacketsTest, ExpandPlaceholder) {
    // The data folder alone ends in a slash, to show that the result neither keeps it at the end
    // nor doubles it.
    const TaskFolders folders{"/opt/Orvana", "/srv/Orvana Data/", "/var/backups/orvana"};
    struct Case {
        const char* value;
        const char* path;  // as a shortcut's target
        const char* data;  // as registry data, whose backslashes are data
    };
    // In "x{app}" the placeholder is found at the second character, yet the first five characters,
    // "x{app", are cut, which leaves "}" after the folder. In "{appdata}\{app}" the entry for
    // {app} matches first, although it stands later in the text: "{appd" is cut and "ata}\{app}"
    // remains. Five Cyrillic letters are ten bytes, so a cut by bytes would split the third. A
    // value without a known placeholder, matched by case, comes back unchanged, backslashes
    // included.
    const Case cases[] = {
        {"{app}", "/opt/Orvana", "/opt/Orvana"},
        {"{app}\\orvana.exe", "/opt/Orvana/orvana.exe", "/opt/Orvana/orvana.exe"},
        {"{app}\\bin\\tool.exe\\", "/opt/Orvana/bin/tool.exe", "/opt/Orvana/bin\\tool.exe"},
        {"{appbackup}\\sub\\dir\\", "/var/backups/orvana/sub/dir", "/var/backups/orvana/sub\\dir"},
        {"{app}/orvana", "/opt/Orvana/orvana", "/opt/Orvana/orvana"},
        {"{appdata}", "/srv/Orvana Data", "/srv/Orvana Data"},
        {"{appdata}\\", "/srv/Orvana Data", "/srv/Orvana Data"},
        {"{appbackup}\\x", "/var/backups/orvana/x", "/var/backups/orvana/x"},
        {"{appupdate}", "/var/backups/orvana", "/var/backups/orvana"},
        // The placeholder is taken to lead the value: five characters go.
        {"x{app}", "/opt/Orvana/}", "/opt/Orvana/}"},
        // ... and they are characters, never part of one.
        {"Облік {app}", "/opt/Orvana/ {app}", "/opt/Orvana/ {app}"},
        {"Ї{app}", "/opt/Orvana/}", "/opt/Orvana/}"},
        // Only the first placeholder of the table that occurs is expanded.
        {"{appdata}\\{app}", "/opt/Orvana/ata}/{app}", "/opt/Orvana/ata}\\{app}"},
        {"{APP}\\orvana.exe", "{APP}\\orvana.exe", "{APP}\\orvana.exe"},
        {"C:\\X", "C:\\X", "C:\\X"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExpandPlaceholder(c.value, folders, ExpandAs::Path), c.path) << c.value;
        EXPECT_EQ(ExpandPlaceholder(c.value, folders, ExpandAs::Data), c.data) << c.value;
    }
}

// Registry values are data: the backslashes after the placeholder stay. A
// shortcut's target is a path on this system.
TEST_F(ContentPacketsTest, RegistryDataKeepsItsBackslashesAndShortcutTargetsArePaths) {
    // The packet has no group, so without desktop links its shortcut would be made nowhere and
    // there would be no entry to read.
    input.desktopLinks = true;
    Process(Packet({{"98", "HKEY_CURRENT_USER\\Software\\Kelmar\\Orvana\\Logs", "{appbackup}\\sub\\dir\\", ""},
                    {"99", "Orvana", "{app}\\bin\\orvana.exe", "desktop"}}));
    // The dump names the parent keys as well as the one written. In the data, the backslash after
    // the placeholder has become a slash, the one between sub and dir stays, and the last one is
    // gone.
    EXPECT_EQ(DumpOf(RegistryRoot::CurrentUser),
              "[Software]\n[Software\\Kelmar]\n[Software\\Kelmar\\Orvana]\n\"Logs\"=sz:" + input.folders.backup +
                  "/sub\\dir\n");
    // The entry's file name is the title in lower case, so the title with a capital letter gives
    // "orvana" here.
    const std::string entry = ReadAll(Desktop() + "orvana" + platform::ShellLinkExtension());
    EXPECT_NE(entry.find("/Orvana/bin/orvana.exe\""), std::string::npos) << entry;  // the folder is quoted
}

// A registry value that cannot be written ends its line in the error mark
// and the packet with the store's own message; what was not written is not
// noted, and nothing after it is made.
TEST_F(ContentPacketsTest, AValueTheStoreDoesNotTakeFailsItsStep) {
    struct Case {
        const char* what;
        bool held;                    // another program holds the machine's store
        std::function<void()> spoil;  // done to the machine's store first
        std::string message;
    };
    // In the first case the store is sound and only its lock is taken; in the second the lock is
    // free and the file's content is overwritten. Each error message thus has a single cause.
    const Case cases[] = {
        {"busy", true, [] {}, "Реєстр зайнятий іншою програмою, запис неможливий. Спробуйте пізніше"},
        {"damaged", false,
         [] { std::ofstream(platform::RegistryStorePath(RegistryRoot::LocalMachine)) << std::string(4096, 'x'); },
         "Реєстр пошкоджений або недоступний для запису"},
    };
    // Needed so that the HKEY_LOCAL_MACHINE item goes to the machine's store, the one spoilt here;
    // an installation for one user would send it to the user's store.
    input.allUsers = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case untouched stores and hides the fixture's env. The folders in the input
        // keep pointing into the fixture's, which does no harm, as they are only written as data
        // here.
        test::TempEnvironment env;
        context.lines.clear();
        placed.clear();
        // The handle is a temporary that is gone at the end of this statement, before the store is
        // spoilt or its lock is taken.
        ASSERT_NE(Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write), nullptr);
        c.spoil();
        // The lock is taken in a child process, so the packet meets it as the lock of another
        // program.
        test::ForkedChild holder([] {
            return test::HoldFileLock(platform::RegistryStorePath(RegistryRoot::LocalMachine).string() + ".lock");
        });
        // The packet may run only once the child is ready; otherwise the write could come before
        // the lock and succeed.
        ASSERT_TRUE(holder.Ready());
        // For the damaged store the child ends at once, since a held lock would bring the busy
        // message instead.
        if (!c.held) holder.Finish();
        try {
            // The first value goes to the user's store and must succeed, the second meets the
            // spoilt store, and the group after it must not be made.
            Process(Packet({{"98", "HKEY_CURRENT_USER\\Software\\Kelmar\\Orvana\\Mine", "x", ""},
                            {"98", "HKEY_LOCAL_MACHINE\\Software\\Kelmar\\Orvana\\Path", "{app}", ""},
                            {"99", "Orvana", "{group}", ""}}));
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(context.lines,
                  (std::vector<std::string>{kSeparator, kOpening, "Запис ключа реєстру 'Mine'='x' ...OK",
                                            "Запис ключа реєстру 'Path'='" + input.folders.app + "' ...Помилка"}));
        EXPECT_EQ(placed,
                  (std::vector<PlacedItem>{{PlaceKind::RegistryValue, kUser, "\\Software\\Kelmar\\Orvana", "Mine"}}));
        // For all users the group would lie below this folder, so an empty listing shows that the
        // packet stopped at the failed value.
        EXPECT_EQ(FilesBelow(env.Path("system/usr")), std::vector<std::string>{});
    }
}

// A value that is in the machine's store while the copy other users read
// could not be renewed is written: its line says so, and a line of its own
// says the copy lags until the next change.
TEST_F(ContentPacketsTest, AValueWhoseCopyForOtherUsersLagsIsWrittenAndSaysSo) {
    input.allUsers = true;
    ASSERT_NE(Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write), nullptr);
    const fs::path copy =
        platform::RegistryStorePath(RegistryRoot::LocalMachine).parent_path() / "registry.sqlite.public";
    // A folder with something in it takes the copy's place. A file can be neither written there
    // nor renamed over it, and the folder cannot be removed as an empty one, so renewing the copy
    // has to fail while the store itself stays writable.
    fs::remove(copy);
    fs::create_directories(copy / "in the way");
    Process(Packet({{"98", "HKEY_LOCAL_MACHINE\\Software\\Kelmar\\Orvana\\Path", "{app}", ""}}));
    EXPECT_EQ(context.lines, (std::vector<std::string>{
                                 kSeparator, kOpening, "Запис ключа реєстру 'Path'='" + input.folders.app + "' ...OK",
                                 "Увага: копію реєстру, яку читають інші користувачі, не оновлено; її буде "
                                 "оновлено під час наступної зміни реєстру"}));
    // The value is in the store in spite of the warning, so it has to be noted like any other.
    EXPECT_EQ(placed,
              (std::vector<PlacedItem>{{PlaceKind::RegistryValue, kMachine, "\\Software\\Kelmar\\Orvana", "Path"}}));
    EXPECT_NE(DumpOf(RegistryRoot::LocalMachine).find("\"Path\"=sz:" + input.folders.app), std::string::npos);
}

TEST_F(ContentPacketsTest, AnEmptyPacketDoesNothingAtAll) {
    // An empty text returns before the separator and the opening line, unlike a packet whose items
    // are all skipped.
    Process("");
    EXPECT_TRUE(context.lines.empty());
    EXPECT_TRUE(placed.empty());
}

TEST_F(ContentPacketsTest, APacketWithoutItemsOfItsKindsWritesOnlyTheOpeningLines) {
    // An unknown number and a missing type are passed over without an error, while a type that is
    // no number is refused in a later test. The comment after the root must not upset the reading.
    Process(Packet({{"97", "HKEY_CURRENT_USER\\Software\\X", "1", ""}, {"", "ignored", "{group}", ""}}) +
            "<!-- a comment after the root -->");
    EXPECT_EQ(context.lines, (std::vector<std::string>{kSeparator, kOpening}));
    EXPECT_TRUE(placed.empty());
    // With no value to write, the store is not even created.
    EXPECT_FALSE(fs::exists(platform::RegistryStorePath(RegistryRoot::CurrentUser)));
    EXPECT_FALSE(fs::exists(Programs()));
}

TEST_F(ContentPacketsTest, RegistryValuesGoToTheRootOfTheInstallation) {
    // The four paths cover the machine's root, the same root in lower case, the user's root and a
    // root that is not known. From "Elsewhere\AtTheRoot" the first part is dropped all the same,
    // and the value lands directly under the user's root. The placeholders are filled in when the
    // packet is processed, so one text serves both rounds.
    const std::string packet = Packet({
        {"98", "HKEY_LOCAL_MACHINE\\Software\\Kelmar\\Orvana\\Path", "{app}", ""},
        {"98", "hkey_local_machine\\Software\\Kelmar\\Orvana\\Data", "{appdata}\\", ""},
        {"98", "HKEY_CURRENT_USER\\Software\\Kelmar\\Orvana\\Ім'я", "Значення & <знак>", ""},
        {"98", "Elsewhere\\AtTheRoot", "r", ""},
    });
    for (const bool allUsers : {false, true}) {
        SCOPED_TRACE(allUsers ? "all users" : "this user");
        test::TempEnvironment env;
        input.allUsers = allUsers;
        context.lines.clear();
        placed.clear();
        Process(packet);

        const std::string& app = input.folders.app;
        const std::string& data = input.folders.data;
        // The lines name a value and its data but not the root, so they are the same in both
        // rounds; only the noted items and the dumps tell the rounds apart.
        EXPECT_EQ(context.lines, (std::vector<std::string>{
                                     kSeparator,
                                     kOpening,
                                     "Запис ключа реєстру 'Path'='" + app + "' ...OK",
                                     "Запис ключа реєстру 'Data'='" + data + "' ...OK",
                                     "Запис ключа реєстру 'Ім'я'='Значення & <знак>' ...OK",
                                     "Запис ключа реєстру 'AtTheRoot'='r' ...OK",
                                 }));
        // Items for the machine's root follow the kind of installation, while those for the user's
        // root stay with the user in both rounds.
        const std::uint32_t machineOrUser = allUsers ? kMachine : kUser;
        EXPECT_EQ(placed, (std::vector<PlacedItem>{
                              {PlaceKind::RegistryValue, machineOrUser, "\\Software\\Kelmar\\Orvana", "Path"},
                              {PlaceKind::RegistryValue, machineOrUser, "\\Software\\Kelmar\\Orvana", "Data"},
                              {PlaceKind::RegistryValue, kUser, "\\Software\\Kelmar\\Orvana", "Ім'я"},
                              {PlaceKind::RegistryValue, kUser, "", "AtTheRoot"},
                          }));

        // The dump sorts values by name, so Data stands before Path although it was written after
        // it.
        const std::string orvanaValues = "\"Data\"=sz:" + data + "\n\"Path\"=sz:" + app + "\n";
        const std::string tree = "[Software]\n[Software\\Kelmar]\n[Software\\Kelmar\\Orvana]\n";
        // A value directly under the root is listed below a key with an empty name, "[]". For all
        // users the user's store still holds the two values that were not meant for the machine.
        EXPECT_EQ(
            DumpOf(RegistryRoot::CurrentUser),
            "[]\n\"AtTheRoot\"=sz:r\n" + tree + (allUsers ? "" : orvanaValues) + "\"Ім'я\"=sz:Значення & <знак>\n");
        EXPECT_EQ(DumpOf(RegistryRoot::LocalMachine), allUsers ? tree + orvanaValues : "");
    }
}

TEST_F(ContentPacketsTest, EmptyDataDeletesAValueAndTheLaterOfTwoLinesWins) {
    auto reg = Registry::Open(RegistryRoot::CurrentUser, RegistryAccess::Write);
    ASSERT_TRUE(reg->WriteValue("Software\\Kelmar", "Old", {platform::RegistryType::String, "x"}));
    // The handle is released before the packet opens the same store for writing.
    reg.reset();
    // A lone backslash counts as empty data, and deleting a value that does not exist is no error.
    // Key and value names match regardless of case, so the fourth line changes the third's value:
    // the spelling "Twice" stays and the data becomes "second".
    Process(Packet({
        {"98", "HKEY_CURRENT_USER\\Software\\Kelmar\\Old", "\\", ""},
        {"98", "HKEY_CURRENT_USER\\Software\\Kelmar\\Never", "", ""},
        {"98", "HKEY_CURRENT_USER\\Software\\Kelmar\\Twice", "first", ""},
        {"98", "HKEY_CURRENT_USER\\SOFTWARE\\KELMAR\\twice", "second", ""},
    }));
    EXPECT_EQ(DumpOf(RegistryRoot::CurrentUser), "[Software]\n[Software\\Kelmar]\n\"Twice\"=sz:second\n");
    EXPECT_EQ(placed.size(), 4u);  // every item is noted, as it was announced
}

TEST_F(ContentPacketsTest, GroupAndShortcuts) {
    // "@@" parts the target from its arguments. "DeskTop" shows that the desktop mark is read
    // regardless of case. The group stands third but is made before the shortcuts that need its
    // folder. The fourth item also counts as a group, and as only the first group is used, it
    // leaves neither a line nor a folder.
    const std::string packet = Packet({
        {"99", "Orvana", "{app}\\orvana.exe@@/update \"a b\"", "DeskTop"},
        {"99", "Довідка «Orvana»", "{app}\\help file.txt", ""},
        {"99", "Orvana Облік", "{group}", ""},
        {"99", "Second group", "also {group}", ""},
    });
    for (const bool desktopLinks : {false, true}) {
        SCOPED_TRACE(desktopLinks ? "with desktop links" : "without desktop links");
        test::TempEnvironment env;
        // The fixture made the desktop folder in its own environment, so this one needs its own.
        Desktop();
        input.desktopLinks = desktopLinks;
        context.lines.clear();
        placed.clear();
        Process(packet);

        // Menus find entries by ASCII names, the maker's and the group's
        // folders part of them (kelmar-orvana-oblik-orvana.desktop), and
        // show the names inside.
        const std::string maker = Programs() + "/kelmar/";
        const std::string group = maker + "orvana-oblik";
        std::vector<std::string> lines = {kSeparator, kOpening, "Створюємо групу : 'Orvana Облік' ...OK",
                                          "Створюємо ярлик : 'Orvana' ...OK"};
        // The comparison covers the order too: first the folders, then what was put into them,
        // then the shortcuts as the packet lists them.
        std::vector<PlacedItem> items = {
            {PlaceKind::MakerMenuFolder, 0, maker, ""},
            {PlaceKind::ProgramGroup, 0, group, ""},
            // The menus' folders that were missing are the installation's.
            {PlaceKind::InstallationFolder, 0, env.Path("config/menus").string(), ""},
            {PlaceKind::InstallationFolder, 0, env.Path("config/menus/applications-merged").string(), ""},
            {PlaceKind::MenuFile, 0, env.Path("config/menus/applications-merged").string(), "kelmar-orvana-oblik.menu"},
            {PlaceKind::InstallationFolder, 0, env.Path("data/desktop-directories").string(), ""},
            {PlaceKind::MenuFile, 0, env.Path("data/desktop-directories").string(), "kelmar-orvana-oblik.directory"},
            {PlaceKind::Shortcut, 0, group, "orvana.desktop"}};
        // The desktop copy follows directly after the group's copy of the same item, with a line
        // of its own in the same words. The second shortcut has no desktop mark and gets no such
        // copy.
        if (desktopLinks) {
            lines.push_back("Створюємо ярлик : 'Orvana' ...OK");
            items.push_back({PlaceKind::Shortcut, 0, Desktop(), "orvana.desktop"});
        }
        lines.push_back("Створюємо ярлик : 'Довідка «Orvana»' ...OK");
        // The title is written in Latin letters and lower case for the file name: the blank
        // becomes a hyphen and the quotation marks are dropped.
        items.push_back({PlaceKind::Shortcut, 0, group, "dovidka-orvana.desktop"});
        EXPECT_EQ(context.lines, lines);
        EXPECT_EQ(placed, items);

        EXPECT_EQ(FilesBelow(Programs()), (std::vector<std::string>{"kelmar", "kelmar/orvana-oblik",
                                                                    "kelmar/orvana-oblik/dovidka-orvana.desktop",
                                                                    "kelmar/orvana-oblik/orvana.desktop"}));
        EXPECT_EQ(FilesBelow(Desktop()),
                  desktopLinks ? std::vector<std::string>{"orvana.desktop"} : std::vector<std::string>{});
        for (const PlacedItem& item : placed) {
            if (item.PlaceType != PlaceKind::Shortcut && item.PlaceType != PlaceKind::MenuFile) continue;
            const fs::path file = fs::path(item.NameRoot) / item.NameValue;
            // A .menu file is XML and not a desktop entry, so this check does not apply to it.
            if (file.extension() != ".menu") {
                EXPECT_EQ(test::ValidateDesktopEntry(env, file), "") << file;
            }
        }
        EXPECT_EQ(ReadAll(env.Path("data/desktop-directories/kelmar-orvana-oblik.directory")),
                  "[Desktop Entry]\nType=Directory\nVersion=1.0\nName=Orvana Облік\n");
        EXPECT_EQ(
            ReadAll(fs::path(group) / "dovidka-orvana.desktop").find("Name=Довідка «Orvana»\n") != std::string::npos,
            true);
        // In the Exec line two backslashes precede each quote of the folder's name: quoting the
        // target turns " into \", and the escaping of strings in a desktop entry doubles that
        // backslash.
        const std::string entry = ReadAll(fs::path(group) / "orvana.desktop");
        EXPECT_NE(entry.find("Name=Orvana\n"), std::string::npos) << entry;
        // The group's menu lists the entries of its section.
        EXPECT_NE(entry.find("Categories=Office;X-kelmar-orvana-oblik;\n"), std::string::npos) << entry;
        // The tooltip would only repeat the title.
        EXPECT_EQ(entry.find("Comment="), std::string::npos) << entry;
        // The application folder holds quotes: the target is quoted with them
        // escaped, and the arguments follow one by one.
        EXPECT_NE(entry.find("/My \\\\\"Apps\\\\\"/Orvana/orvana.exe\" /update \"a b\"\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find("\nExec=\"/"), std::string::npos) << entry;
    }
}

// A shortcut item may name its entries' icon, a file of the installation,
// and their menu sections; without sections they go among the office
// programs, as the entries of older packets do, and without an icon they
// show the application's. A PNG picture goes into the icon theme, and the
// entries and the group name it there; any other file is named by its path.
TEST_F(ContentPacketsTest, ShortcutsShowTheirIconInTheirMenuSections) {
    // Written out by hand, as Packet has no Icon or Categories attributes. The last item names
    // neither, to show what it gets without them.
    const std::string packet =
        "<packet>\n"
        "  <item ItemType=\"99\" Value=\"Orvana\" ItemValue=\"{group}\"/>\n"
        "  <item ItemType=\"99\" Value=\"Orvana\" ItemValue=\"{app}\\orvana.exe\" Comment=\"desktop\"\n"
        "        Icon=\"{app}\\icons\\orvana.png\" Categories=\"Office;Finance;\"/>\n"
        "  <item ItemType=\"99\" Value=\"Help\" ItemValue=\"{app}\\help.txt\"/>\n"
        "</packet>\n";
    // The signature and header of a PNG picture of 48 by 48 pixels.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x30\0\0\0\x30\x08\x06\0\0\0", 29);
    const fs::path picture = fs::path(input.folders.app) / "icons/orvana.png";
    // The theme folder follows from the picture's header, whose width and height are both 0x30,
    // that is 48. The header's 29 bytes contain zeros, so the string above needs its length given;
    // without it the text would end at the first zero.
    const fs::path themed = env.Path("data/icons/hicolor/48x48/apps/kelmar-orvana.png");
    const std::string group = Programs() + "/kelmar/orvana/";
    input.desktopLinks = true;
    struct Case {
        const char* what;
        std::optional<std::string> picture;  // the file's bytes; none for no file
        std::string icon;                    // what the entries say
    };
    const Case cases[] = {
        {"a PNG picture", png, "kelmar-orvana"},
        {"no picture there", std::nullopt, input.folders.app + "/icons/orvana.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This loop keeps the fixture's environment, because the picture must lie in the input's
        // application folder. The traces of the round before are therefore removed by hand: a
        // picture left in the theme would spoil the second case, and theme folders that already
        // exist would not be noted as the installation's.
        fs::remove_all(env.Path("data"));
        fs::remove_all(env.Path("config"));
        fs::remove_all(fs::path(input.folders.app));
        placed.clear();
        if (c.picture) {
            fs::create_directories(picture.parent_path());
            // The stream is a temporary, so the file is written out and closed before the packet
            // looks at it.
            std::ofstream(picture, std::ios::binary) << *c.picture;
        }
        Process(packet);
        const std::string icon = "Icon=" + c.icon + "\n";
        const std::pair<std::string, const char*> entries[] = {
            {group + "orvana.desktop", "Categories=Office;Finance;X-kelmar-orvana;\n"},
            {Desktop() + "orvana.desktop", "Categories=Office;Finance;X-kelmar-orvana;\n"},
            {group + "help.desktop", "Categories=Office;X-kelmar-orvana;\n"},
        };
        for (const auto& [entry, categories] : entries) {
            const std::string text = ReadAll(entry);
            EXPECT_NE(text.find(icon), std::string::npos) << entry << "\n" << text;
            EXPECT_NE(text.find(categories), std::string::npos) << entry << "\n" << text;
            EXPECT_EQ(test::ValidateDesktopEntry(env, entry), "") << text;
        }
        const std::string directory = ReadAll(env.Path("data/desktop-directories/kelmar-orvana.directory"));
        EXPECT_NE(directory.find(icon), std::string::npos) << directory;
        // Without a picture nothing may lie in the theme, and a missing file is expected to read
        // as empty text.
        EXPECT_EQ(ReadAll(themed), c.picture.value_or(""));
        // The picture in the theme is the installation's, noted before the
        // group, after the theme's folders it needed.
        std::vector<PlacedItem> icons;
        // Parents come before their children, the order in which missing folders are made.
        for (const fs::path& folder : {fs::path("data/icons"), fs::path("data/icons/hicolor"),
                                       fs::path("data/icons/hicolor/48x48"), fs::path("data/icons/hicolor/48x48/apps")})
            icons.push_back({PlaceKind::InstallationFolder, 0, env.Path(folder.string()).string(), ""});
        icons.push_back({PlaceKind::MenuFile, 0, themed.parent_path().string(), themed.filename().string()});
        // The list may be shorter than the five entries expected, so the range is cut to its
        // length and does not run past the end.
        const std::vector<PlacedItem> first(placed.begin(), placed.begin() + std::min(placed.size(), icons.size()));
        // Checks both ways: with a picture the list must begin with these entries, and without one
        // it must not.
        EXPECT_EQ(first == icons, c.picture.has_value());
    }
}

TEST_F(ContentPacketsTest, AnInstallationForAllUsersPutsTheGroupIntoTheCommonMenu) {
    input.allUsers = true;
    Process(Packet({{"99", "Orvana", "{group}", ""}, {"99", "Orvana", "{app}\\orvana.exe", ""}}));
    // The system's folders lie below the environment's own system root, so an installation for all
    // users can run here without touching the machine.
    const std::string maker = env.Path("system/usr/local/share/applications").string() + "/kelmar/";
    EXPECT_EQ(
        placed,
        (std::vector<PlacedItem>{
            {PlaceKind::MakerMenuFolder, 0, maker, ""},
            {PlaceKind::ProgramGroup, 0, maker + "orvana", ""},
            {PlaceKind::InstallationFolder, 0, env.Path("system/etc/xdg/menus").string(), ""},
            {PlaceKind::InstallationFolder, 0, env.Path("system/etc/xdg/menus/applications-merged").string(), ""},
            {PlaceKind::MenuFile, 0, env.Path("system/etc/xdg/menus/applications-merged").string(),
             "kelmar-orvana.menu"},
            {PlaceKind::InstallationFolder, 0, env.Path("system/usr/local/share/desktop-directories").string(), ""},
            {PlaceKind::MenuFile, 0, env.Path("system/usr/local/share/desktop-directories").string(),
             "kelmar-orvana.directory"},
            {PlaceKind::Shortcut, 0, maker + "orvana", "orvana.desktop"}}));
    EXPECT_TRUE(fs::exists(maker + "orvana/orvana.desktop"));
    // The user's own menu folders must stay unmade; an entry there as well would show the program
    // twice.
    EXPECT_FALSE(fs::exists(Programs()));
    EXPECT_FALSE(fs::exists(env.Path("config/menus")));
}

TEST_F(ContentPacketsTest, ShortcutsWithoutAGroupGoOnlyToTheDesktop) {
    input.desktopLinks = true;
    // The first shortcut asks for the desktop and gets only that. The second has neither a group
    // nor the desktop mark, so it is passed over without a line.
    Process(Packet({{"99", "Orvana", "{app}\\orvana.exe", "desktop"}, {"99", "Help", "{app}\\help.txt", ""}}));
    EXPECT_EQ(context.lines, (std::vector<std::string>{kSeparator, kOpening, "Створюємо ярлик : 'Orvana' ...OK"}));
    EXPECT_EQ(placed, (std::vector<PlacedItem>{{PlaceKind::Shortcut, 0, Desktop(), "orvana.desktop"}}));
    EXPECT_FALSE(fs::exists(Programs()));
    EXPECT_TRUE(fs::exists(Desktop() + "orvana.desktop"));
    // A missing group must not be taken for an empty folder name, with the entry written somewhere
    // else.
    EXPECT_FALSE(fs::exists(env.Path("orvana.desktop")));
}

TEST_F(ContentPacketsTest, RefusedPacketsStopBeforeAnythingIsWrittenOrNoted) {
    struct Case {
        const char* what;
        std::string packet;
    };
    // A sound item placed first in the refused packets. If items were checked only as they are
    // carried out, this value would already be in the store when the bad one is reached.
    const Item value{"98", "HKEY_CURRENT_USER\\Software\\Kelmar\\Fine", "1", ""};
    const Item group{"99", "Group", "{group}", ""};
    // Names that leave their folder are refused, and so are names Windows cannot hold: a dot or
    // blank at the end, a colon, or a device name, which counts even with an extension, as in
    // "con.txt". The registry path that ends in backslashes leaves nothing for the value's name.
    const Case cases[] = {
        {"shortcut leaves its folder", Packet({value, group, {"99", "../../evil", "/bin/sh", ""}})},
        {"shortcut with a separator", Packet({value, group, {"99", "a/b", "/bin/sh", ""}})},
        {"shortcut with an absolute path", Packet({value, group, {"99", "/etc/evil", "/bin/sh", ""}})},
        {"shortcut with a backslash", Packet({value, group, {"99", "..\\evil", "/bin/sh", ""}})},
        {"shortcut without a name", Packet({value, group, {"99", "", "/bin/sh", ""}})},
        {"group that is the parent", Packet({value, {"99", "..", "{group}", ""}})},
        {"shortcut ending in a dot", Packet({value, group, {"99", "Orvana.", "/bin/sh", ""}})},
        {"shortcut ending in a blank", Packet({value, group, {"99", "Orvana ", "/bin/sh", ""}})},
        {"shortcut with a device name", Packet({value, group, {"99", "con.txt", "/bin/sh", ""}})},
        {"shortcut with a colon", Packet({value, group, {"99", "Orvana: help", "/bin/sh", ""}})},
        {"group with a device name", Packet({value, {"99", "LPT1", "{group}", ""}})},
        {"group ending in a dot", Packet({value, {"99", "Orvana..", "{group}", ""}})},
        {"registry value without a name", Packet({value, {"98", "HKEY_CURRENT_USER\\Software\\\\", "x", ""}})},
        {"registry value name with '='", Packet({value, {"98", "HKEY_CURRENT_USER\\Software\\a=b", "x", ""}})},
        {"ItemType that is no number", Packet({value, {"ninety-eight", "HKEY_CURRENT_USER\\X", "x", ""}})},
        {"no XML document", "<packet><item ItemType=\"98\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        context.lines.clear();
        placed.clear();
        EXPECT_ANY_THROW(Process(c.packet));
        EXPECT_EQ(context.lines, (std::vector<std::string>{kSeparator, kOpening}));
        EXPECT_TRUE(placed.empty());
        // The cases share one environment, which works only because none of them may write; a
        // store made by one case would fail the later ones too.
        EXPECT_FALSE(fs::exists(platform::RegistryStorePath(RegistryRoot::CurrentUser)));
        EXPECT_FALSE(fs::exists(Programs()));
    }
    try {
        // The message must quote the name as the packet gives it, so the faulty item can be found.
        Process(Packet({{"99", "../evil", "/bin/sh", ""}}));
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Недопустиме ім'я елемента пакету '../evil'");
    }
}

// A shortcut that could not be made is reported as such and not noted as
// placed: the packet ends with the place it was meant for, and nothing
// after it is made.
TEST_F(ContentPacketsTest, AShortcutThatCannotBeMadeFailsItsStep) {
    struct Case {
        const char* what;
        std::function<std::string()> spoil;  // returns the shortcut's path
        std::vector<std::string> lines;      // after the opening ones
        std::size_t placed;                  // the items noted before it: the group's (its folders, menu
                                             // file and folder entry) and the shortcuts made
    };
    const std::string group = "Створюємо групу : 'Orvana' ...OK";
    // The group notes seven items: the maker's folder, its own folder, two menu folders, the menu
    // file, the folder for directory entries and the entry itself. In the second case the shortcut
    // in the group succeeds before the desktop copy fails, which makes eight.
    const Case cases[] = {
        {"a folder with a file in it in the shortcut's place",
         [] {
             const std::string link = Programs() + "/kelmar/orvana/orvana.desktop";
             // The folder is not empty, so an entry can neither be written there nor replace it.
             fs::create_directories(fs::path(link) / "in the way");
             return link;
         },
         {group, "Створюємо ярлик : 'Orvana' ...Помилка"},
         7},
        {"a file in the desktop folder's place",
         [] {
             const std::string desktop = Desktop();
             fs::remove_all(desktop);
             // The desktop path ends in a separator, so parent_path takes off only that:
             // "/h/Desktop/" gives "/h/Desktop". The file thus stands exactly where the folder
             // was.
             std::ofstream(fs::path(desktop).parent_path()) << "a file where the desktop belongs";
             return desktop + "orvana.desktop";
         },
         {group, "Створюємо ярлик : 'Orvana' ...OK", "Створюємо ярлик : 'Orvana' ...Помилка"},
         8},
    };
    input.desktopLinks = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempEnvironment env;
        Desktop();
        context.lines.clear();
        placed.clear();
        // Must run after this round's environment is set up, since the path it spoils and returns
        // is looked up in the environment in force.
        const std::string link = c.spoil();
        try {
            Process(Packet({{"99", "Orvana", "{group}", ""},
                            {"99", "Orvana", "{app}\\orvana.exe", "desktop"},
                            {"99", "Help", "{app}\\help.txt", ""}}));
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Неможливо створити ярлик '" + link + "': тека недоступна для запису або це ім'я вже зайняте");
        }
        std::vector<std::string> lines = {kSeparator, kOpening};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(context.lines, lines);
        // An ASSERT, because back() below must not be called on an empty list.
        ASSERT_EQ(placed.size(), c.placed);
        EXPECT_NE(placed.back().NameRoot + placed.back().NameValue, link);
        EXPECT_FALSE(fs::exists(Programs() + "/Kelmar/Orvana/Help.desktop"));
    }
}

TEST_F(ContentPacketsTest, AMakerFolderThatCannotBeMadeEndsThePacketWithItsError) {
    // A plain file takes the place of the folder below the user's applications, so the folder
    // cannot be made there.
    env.WriteFile("data/applications/kelmar", "a file where the maker's folder belongs");
    const std::string packet = Packet({{"98", "HKEY_CURRENT_USER\\Software\\Kelmar\\Orvana\\Path", "{app}", ""},
                                       {"99", "Orvana", "{group}", ""},
                                       {"99", "Orvana", "{app}\\orvana.exe", ""}});
    try {
        Process(packet);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Недостатньо прав для cтворення тeки '" + Programs() + "/kelmar/'");
    }
    // The value written before stays noted, so a roll-back takes it away.
    EXPECT_EQ(placed,
              (std::vector<PlacedItem>{{PlaceKind::RegistryValue, kUser, "\\Software\\Kelmar\\Orvana", "Path"}}));
    // Processing does not undo its earlier steps itself: the value is still in the store after the
    // error, and the noted item is what tells of it.
    EXPECT_NE(DumpOf(RegistryRoot::CurrentUser).find("\"Path\"=sz:"), std::string::npos);
}

// The demo set's packets make what the demo installation promises: the
// folder keys a later wizard reads, a group of the menu with valid entries
// (the uninstall's among them), and the application's picture in the icon
// theme, which the demo set delivers beside the program.
TEST_F(ContentPacketsTest, TheDemoPackets) {
    // Goes up two levels from the test data. This needs a path without a slash at its end, as
    // parent_path would spend one step on removing that slash.
    const fs::path demo = fs::path(ORV_TEST_DATA).parent_path().parent_path() / "demo";
    fs::create_directories(input.folders.app);
    // Has to be there before the packets run: only a picture that exists goes into the theme, and
    // the entries would otherwise name its path.
    fs::copy_file(demo / "set/orvana.png", fs::path(input.folders.app) / "orvana.png");
    input.desktopLinks = true;
    for (const char* name : {"content-registry.xml", "content-links.xml"}) Process(ReadAll(demo / name));

    // Reads the keys back through the function that looks for an earlier installation's folders,
    // and so checks the registry packet against its reader.
    EXPECT_EQ(ReadProductFolderKeys(kProductOrvana),
              (std::vector<std::string>{"ORVBackup=" + input.folders.backup, "ORVData=" + input.folders.data,
                                        "ORVRoot=" + input.folders.app, "Path=" + input.folders.app}));
    const std::string group = Programs() + "/kelmar/orvana";
    EXPECT_EQ(FilesBelow(group),
              (std::vector<std::string>{"onovlennia-orvana.desktop", "orvana.desktop", "vyluchyty-orvana.desktop"}));
    EXPECT_EQ(FilesBelow(Desktop()), std::vector<std::string>{"orvana.desktop"});
    // Each exec text runs to the end of its line. A quote right before the line break shows that
    // the program gets no arguments, while the two setup entries must end in their own switch.
    const struct {
        fs::path entry;
        const char* name;
        std::string exec;
    } entries[] = {
        {fs::path(group) / "orvana.desktop", "Orvana", "/orvana.exe\"\n"},
        {fs::path(group) / "onovlennia-orvana.desktop", "Оновлення Orvana", "/orvsetup\" /update\n"},
        {fs::path(group) / "vyluchyty-orvana.desktop", "Вилучити Orvana", "/orvsetup\" /uninst\n"},
        {fs::path(Desktop()) / "orvana.desktop", "Orvana", "/orvana.exe\"\n"},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.entry);
        const std::string text = ReadAll(e.entry);
        EXPECT_EQ(test::ValidateDesktopEntry(env, e.entry), "");
        EXPECT_NE(text.find(std::string("\nName=") + e.name + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(e.exec), std::string::npos) << text;
        // Every entry shows the application's picture by its theme name,
        // the uninstall's too, whose item names none.
        EXPECT_NE(text.find("\nIcon=kelmar-orvana\n"), std::string::npos) << text;
    }
    // The picture must arrive byte for byte, in the folder for its size.
    EXPECT_EQ(ReadAll(env.Path("data/icons/hicolor/64x64/apps/kelmar-orvana.png")), ReadAll(demo / "set/orvana.png"));
    const fs::path directory = env.Path("data/desktop-directories/kelmar-orvana.directory");
    EXPECT_EQ(test::ValidateDesktopEntry(env, directory), "");
    // Compared whole, so a line too many, or another order, fails as well.
    EXPECT_EQ(ReadAll(directory), "[Desktop Entry]\nType=Directory\nVersion=1.0\nName=Orvana\nIcon=kelmar-orvana\n");
    EXPECT_EQ(test::ValidateMenuFile(env, env.Path("config/menus/applications-merged/kelmar-orvana.menu")), "");
}

}  // namespace
}  // namespace orv
