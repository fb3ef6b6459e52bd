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

TEST(ShortcutTest, AFolderThatIsNotThereGetsNoLinkAndNoLeftovers) {
    test::TempEnvironment env;
    EXPECT_FALSE(CreateShellLink(env.Path("home/missing/x.desktop"), "/bin/true", "", ""));
    EXPECT_FALSE(fs::exists(env.Path("home/missing")));
    // A folder in the link's place cannot be replaced by a link.
    fs::create_directories(env.Path("home/taken.desktop"));
    EXPECT_FALSE(CreateShellLink(env.Path("home/taken.desktop"), "/bin/true", "", ""));
    EXPECT_EQ(std::distance(fs::directory_iterator(env.Path("home")), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orv::platform
