// Shell links as the shell writes and reads them.
#include "platform/Shortcut.h"

#include "TestFiles.h"
#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace orv::platform {
namespace {

TEST(ShortcutTest, ALinkStartsItsTargetAndReplacesAnOlderOne) {
    test::TempEnvironment env;
    EXPECT_EQ(ShellLinkExtension(), ".lnk");
    const fs::path target = test::Write(env, u8"home/Кельмар/Орвана/orvana.exe", "MZ");
    const fs::path other = test::Write(env, u8"home/Кельмар/Орвана/other.exe", "MZ");
    const fs::path link = env.Path("home") / fs::path(u8"Орвана.lnk");

    ASSERT_TRUE(CreateShellLink(link, target, "/a \"D:\\Дані 1\"", "Облік для бухгалтерії"));
    EXPECT_EQ(ShellLinkTarget(link), target);
    ASSERT_TRUE(CreateShellLink(link, other, "", "Орвана", {"", "Office;"}));
    EXPECT_EQ(ShellLinkTarget(link), other);
    // A target named through ".." is the program it names.
    ASSERT_TRUE(CreateShellLink(link, target.parent_path() / ".." / fs::path(u8"Орвана") / "other.exe", "", ""));
    EXPECT_EQ(ShellLinkTarget(link), other);
    // Nothing but the link is left in its folder.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(env.Path("home"))) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1);

    // Files that are no links of this system give nothing.
    EXPECT_EQ(ShellLinkTarget(test::Write(env, "home/fake.lnk", "not a link")), std::nullopt);
    EXPECT_EQ(ShellLinkTarget(test::Write(env, "home/entry.desktop", "[Desktop Entry]\nExec=x\n")), std::nullopt);
    EXPECT_EQ(ShellLinkTarget(env.Path("home") / "missing.lnk"), std::nullopt);
    // A folder that does not exist takes no link.
    EXPECT_FALSE(CreateShellLink(env.Path("home") / "missing" / "x.lnk", target, "", ""));
}

}  // namespace
}  // namespace orv::platform
