#include "platform/Shortcut.h"

#include "common/DesktopEntry.h"
#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace orv::platform {
namespace {

using test::ReadAll;

TEST(ShortcutTest, LinksAreDesktopEntries) {
    EXPECT_EQ(ShellLinkExtension(), ".desktop");
}

// Every case is a real entry that the validator accepts and that GLib's
// launcher turns back into exactly the target and arguments given. A "%"
// is tried in the arguments only: GLib looks for the program under its
// name as written in the entry, before "%%" is read back as "%".
TEST(ShortcutTest, TargetAndArgumentsSurviveTheLauncher) {
    struct Case {
        const char* target;     // a program file name inside the test folder
        const char* arguments;  // as a content packet gives them
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"orvana", "", {}},
        {"orvana", "/update", {"/update"}},
        {"Orvana «Облік» \"beta\" 'x' $HOME `id`.sh", "/update", {"/update"}},
        {"back\\slash;&|<>~*?#().sh", "  two   blanks  ", {"two", "blanks"}},
        {"orvana", "\"a b\" 100% c\\d $HOME \"\" 'q'", {"a b", "100%", "c\\d", "$HOME", "", "'q'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        test::TempEnvironment env;
        const fs::path dir = env.Path("home/Program Folder");
        fs::create_directories(dir / "menu");
        const fs::path program = dir / c.target;
        const fs::path record = env.Path("home/argv.txt");
        test::WriteRecordingProgram(program, record);

        const fs::path link = dir / "menu" / "Orvana Облік.desktop";
        ASSERT_TRUE(CreateShellLink(link, program, c.arguments, "Облік для «Orvana»"));
        EXPECT_EQ(test::ValidateDesktopEntry(env, link), "") << ReadAll(link);

        std::vector<std::string> expected = {program.string()};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(test::LaunchDesktopEntry(env, link, record), expected) << ReadAll(link);
        // The uninstall reads the target back to know the link as its own.
        EXPECT_EQ(ShellLinkTarget(link), program) << ReadAll(link);
    }
}

TEST(ShortcutTest, AFileThatIsNoLinkHasNoTarget) {
    test::TempEnvironment env;
    const struct {
        const char* name;
        const char* content;
    } cases[] = {
        {"thesis.odt", "Exec=/bin/true\n"},
        {"other.desktop", "[Desktop Action x]\nExec=/bin/true\n"},
        {"empty.desktop", "[Desktop Entry]\nExec=\n"},
        {"missing.desktop", nullptr},
    };
    for (const auto& c : cases) {
        const fs::path path = env.Path("home") / c.name;
        if (c.content) std::ofstream(path) << c.content;
        EXPECT_EQ(ShellLinkTarget(path), std::nullopt) << c.name;
    }
}

TEST(ShortcutTest, TitleAndTooltip) {
    test::TempEnvironment env;
    const fs::path link = env.Path("home/ Leading blank.desktop");
    ASSERT_TRUE(CreateShellLink(link, "/opt/Orvana/orvana", "", "line one\nline two\\"));
    const std::string text = ReadAll(link);
    EXPECT_EQ(text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=\\sLeading blank\n"
              "Comment=line one\\nline two\\\\\n"
              "Exec=/opt/Orvana/orvana\n");
    EXPECT_EQ(test::ValidateDesktopEntry(env, link), "");

    // No description, or one that repeats the title: no Comment line. An
    // existing link is replaced whole.
    for (const char* description : {"", " Leading blank"}) {
        ASSERT_TRUE(CreateShellLink(link, "/opt/Orvana/orvana", "", description));
        EXPECT_EQ(ReadAll(link).find("Comment="), std::string::npos) << description;
    }
}

// The icon and the menu sections are written only when given; a list of
// sections gets the separator the entry format ends its lists with.
TEST(ShortcutTest, IconAndCategories) {
    struct Case {
        ShellLinkLook look;
        const char* lines;  // what follows the Exec line
    };
    const Case cases[] = {
        {{}, ""},
        {{"/opt/My Apps/orvana.png", "Office;Finance;"}, "Icon=/opt/My Apps/orvana.png\nCategories=Office;Finance;\n"},
        {{"accessories-calculator", "Office"}, "Icon=accessories-calculator\nCategories=Office;\n"},
        {{"", "Office;"}, "Categories=Office;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        test::TempEnvironment env;
        const fs::path link = env.Path("home/Orvana.desktop");
        ASSERT_TRUE(CreateShellLink(link, "/opt/Orvana/orvana", "", "", c.look));
        EXPECT_EQ(ReadAll(link), std::string("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Orvana\n"
                                             "Exec=/opt/Orvana/orvana\n") +
                                     c.lines);
        EXPECT_EQ(test::ValidateDesktopEntry(env, link), "");
    }
}

// A desktop starts an entry without asking only when it is executable and,
// on GNOME, marked trusted with GLib's "gio" tool. A tool that fails, or
// none at all, leaves the link as good as ever, and its complaints do not
// reach the user.
TEST(ShortcutTest, LinksAreExecutableAndMarkedTrusted) {
    struct Case {
        const char* what;
        const char* gio;  // the program found as "gio"; none when empty
    };
    const Case cases[] = {
        {"gio marks it", "printf '%s\\n' \"$@\" > \"$HOME/gio.new\" && mv \"$HOME/gio.new\" \"$HOME/gio.txt\"\n"},
        {"gio fails", "echo 'gio: not supported' >&2; echo failed > \"$HOME/gio.txt\"; exit 1\n"},
        {"no gio", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempEnvironment env;
        const fs::path tools = env.Path("home/tools");
        fs::create_directories(tools);
        if (*c.gio) {
            std::ofstream(tools / "gio") << "#!/bin/sh\n" << c.gio;
            fs::permissions(tools / "gio", fs::perms::owner_all);
        }
        // Only the tools folder: no gio of this computer is found instead.
        env.Set("PATH", tools.string() + (*c.gio ? ":/usr/bin:/bin" : ""));
        const fs::path link = env.Path("home/Orvana.desktop");
        testing::internal::CaptureStderr();
        ASSERT_TRUE(CreateShellLink(link, "/opt/Orvana/orvana", "", ""));
        const fs::path record = env.Path("home/gio.txt");
        if (*c.gio) {
            EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(record); }));
        }
        const std::string said = ReadAll(record);
        const std::string err = testing::internal::GetCapturedStderr();

        const fs::perms perms = fs::status(link).permissions();
        EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
        // Whoever may read it may start it, and nobody else.
        EXPECT_EQ((perms & fs::perms::group_exec) != fs::perms::none,
                  (perms & fs::perms::group_read) != fs::perms::none);
        EXPECT_EQ((perms & fs::perms::others_exec) != fs::perms::none,
                  (perms & fs::perms::others_read) != fs::perms::none);
        if (std::string(c.what) == "gio marks it") {
            EXPECT_EQ(said, "set\n" + link.string() + "\nmetadata::trusted\ntrue\n");
        }
        EXPECT_EQ(err.find("not supported"), std::string::npos) << err;
    }
}

TEST(ShortcutTest, AFolderThatIsNotThereGetsNoLinkAndNoLeftovers) {
    test::TempEnvironment env;
    EXPECT_FALSE(CreateShellLink(env.Path("home/missing/x.desktop"), "/bin/true", "", ""));
    EXPECT_FALSE(fs::exists(env.Path("home/missing")));
    // A folder in the link's place cannot be replaced by a link.
    fs::create_directories(env.Path("home/taken.desktop"));
    EXPECT_FALSE(CreateShellLink(env.Path("home/taken.desktop"), "/bin/true", "", ""));
    EXPECT_EQ(std::distance(fs::directory_iterator(env.Path("home")), fs::directory_iterator()), 1);
}

// Desktops find entries by their file names, which must be plain ASCII;
// the title, in any letters, is written inside.
TEST(ShortcutTest, MenuFileNamesAreAsciiTransliterations) {
    const struct {
        const char* title;
        const char* name;
    } cases[] = {
        {"Orvana", "orvana"},
        {"Оновлення Orvana", "onovlennia-orvana"},
        {"Вилучити Orvana", "vyluchyty-orvana"},
        {"Довідка «Orvana»", "dovidka-orvana"},
        // At the start of a word є, ї, й, ю and я are written otherwise.
        {"Євген Їжак Йосип Юля Яна", "yevhen-yizhak-yosyp-yulia-yana"},
        {"Щука Ґанок м'ята з’їзд", "shchuka-ganok-miata-zizd"},
        {"ВЕЛИКІ ЛІТЕРИ", "velyki-litery"},
        {"  Report: 2027 / Q1  ", "report-2027-q1"},
        // Nothing that could be written: a name all the same.
        {"«»", "entry"},
        {"\xFF\xFE", "entry"},
    };
    for (const auto& c : cases) EXPECT_EQ(MenuFileName(c.title), c.name) << c.title;
}

// A PNG picture goes into the theme's folder for its size, for the user or
// for all users; a file that is no PNG, or whose header is cut short, does
// not.
TEST(ShortcutTest, ThemeIconsGoToTheFolderOfTheirSize) {
    test::TempEnvironment env;
    const auto picture = [&](const std::string& name, const std::string& bytes) {
        const fs::path path = env.Path("home") / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x20\0\0\0\x30", 24);
    EXPECT_EQ(ThemeIconPath(picture("a.png", header + "rest"), "kelmar-a", false),
              env.Path("data/icons/hicolor/32x48/apps/kelmar-a.png"));
    EXPECT_EQ(ThemeIconPath(picture("a.png", header), "kelmar-a", true),
              env.Path("system/usr/local/share/icons/hicolor/32x48/apps/kelmar-a.png"));
    EXPECT_EQ(ThemeIconPath(picture("short.png", header.substr(0, 20)), "x", false), std::nullopt);
    EXPECT_EQ(ThemeIconPath(picture("icon.svg", "<svg/>"), "x", false), std::nullopt);
    EXPECT_EQ(ThemeIconPath(env.Path("home/missing.png"), "x", false), std::nullopt);
}

}  // namespace
}  // namespace orv::platform
