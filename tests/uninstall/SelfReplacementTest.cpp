// Starting scopy from the resource this program carries, as the wizard does
// when it ends: the program written to the temporary folder, real targets,
// real locks.
#include "uninstall/SelfReplacement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/RecordingProgram.h"
#include "common/TempEnvironment.h"
#include "e2e/Wait.h"
#include "platform/FileSystem.h"
#include "platform/Resources.h"

namespace fs = std::filesystem;
using orv::test::ReadWhole;
using orv::test::StartedNote;
using orv::test::WaitUntil;
using orv::test::WriteRecordingProgram;

namespace orv {
namespace {

TEST(DecodeBase64Test, Cases) {
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"TWFu", std::string("Man")},
        {"TWE=", std::string("Ma")},
        {"TQ==", std::string("M")},
        {"TW\r\nFu\r\nTQ==\r\n", std::string("ManM")},
        {"/+8A", std::string("\xff\xef\x00", 3)},
        {"TWF", std::nullopt},  // a group cut short
        {"TQ=", std::nullopt},
        {"T===", std::nullopt},
        {"TQ==TWFu", std::nullopt},  // data after the padding
        {"TW-u", std::nullopt},      // not of the alphabet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeBase64(c.text), c.bytes);
    }
}

// The build puts the scopy program into this test program exactly as into
// the wizard: Base64 in lines of 76 characters ended by CR LF.
TEST(ScopyResourceTest, HoldsTheBuiltProgramAsBase64Lines) {
    const auto text = platform::FindResource("SCOPY", "HEXFILE");
    ASSERT_TRUE(text);
    ASSERT_GE(text->size(), 78u);
    std::size_t start = 0;
    while (start < text->size()) {
        const std::size_t end = text->find("\r\n", start);
        ASSERT_NE(end, std::string_view::npos) << "every line ends with CR LF";
        const std::size_t length = end - start;
        if (end + 2 < text->size())
            ASSERT_EQ(length, 76u);
        else
            ASSERT_LE(length, 76u);
        ASSERT_EQ(text->substr(start, length).find('\n'), std::string_view::npos);
        start = end + 2;
    }
    EXPECT_EQ(DecodeBase64(*text), ReadWhole(ORV_SCOPY_FILE));
}

// Whether files follow POSIX here (the separator tells it): they carry
// modes, and a running program may delete its own file.
constexpr bool kPosixFiles = fs::path::preferred_separator == '/';

// The names in a folder.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(platform::PathText(entry.path().filename()));
    return names;
}

class SelfReplacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A temporary folder with a blank in its name: the started program's
        // own path must reach the system whole.
        temp_ = env_.Path("tmp") / "temp folder";
        fs::create_directories(temp_);
        env_.SetTemp(temp_);
    }

    // A target of an update and its new copy waiting in the temporary folder.
    std::pair<fs::path, fs::path> Replacement(const std::string& name) {
        const fs::path target = env_.Path("home") / "Orvana app" / name;
        const fs::path copy = temp_ / (name + ".new");
        WriteRecordingProgram(target, "old " + name);
        WriteRecordingProgram(copy, "new " + name);
        return {target, copy};
    }

    // The target holds the new program, which was started as a wizard that
    // a replacement started, and the copy it came from is gone.
    static bool ReplacedAndStarted(const fs::path& target, const fs::path& copy, const std::string& content) {
        return WaitUntil([&] { return fs::exists(StartedNote(target)); }) && ReadWhole(target) == content &&
               ReadWhole(StartedNote(target)) == "/update\nORVSETUP_STARTED_BY_REPLACEMENT=1\n" && !fs::exists(copy);
    }

    test::TempEnvironment env_;
    fs::path temp_;
};

TEST_F(SelfReplacementTest, TwoPendingReplacementsRunFromScopyAndScopy1) {
    const auto [target1, copy1] = Replacement("orv setup.exe");
    const auto [target2, copy2] = Replacement("orvana.exe");
    // The targets are still in use, so each scopy stays running, waiting.
    auto hold1 = test::HoldInUse(target1);
    auto hold2 = test::HoldInUse(target2);
    ASSERT_TRUE(hold1 && hold2);

    ASSERT_TRUE(StartSelfReplacement({copy1.string(), target1.string()}));
    ASSERT_TRUE(StartSelfReplacement({copy2.string(), target2.string()}));
    EXPECT_TRUE(platform::IsFileInUse(temp_ / "scopy.exe"));
    EXPECT_TRUE(platform::IsFileInUse(temp_ / "scopy1.exe"));
    EXPECT_FALSE(fs::exists(temp_ / "scopy2.exe"));
    // Runnable by this user only: the temporary folder may be shared. On
    // Windows files carry no modes, and the user's own temporary folder
    // keeps the file to the user.
    if (kPosixFiles) {
        EXPECT_EQ(fs::status(temp_ / "scopy.exe").permissions(), fs::perms::owner_all);
    }
    EXPECT_NE(ReadWhole(target1), ReadWhole(copy1));

    const std::string new1 = ReadWhole(copy1), new2 = ReadWhole(copy2);
    hold1.reset();
    hold2.reset();
    EXPECT_TRUE(ReplacedAndStarted(target1, copy1, new1));
    EXPECT_TRUE(ReplacedAndStarted(target2, copy2, new2));

    // Once the earlier helpers have ended, their file is free again and the
    // next start uses it.
    ASSERT_TRUE(WaitUntil([&] { return !platform::IsFileInUse(temp_ / "scopy.exe"); }));
    const fs::path leftover = env_.WriteFile("home/leftover.exe");
    ASSERT_TRUE(StartSelfReplacement({leftover.string()}));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(leftover); }));
    EXPECT_FALSE(fs::exists(temp_ / "scopy2.exe"));
    // Each helper removes its own program file when it has finished, so
    // nothing of the replacements stays in the temporary folder. On Windows
    // a running program cannot delete its own file: the helpers' files stay,
    // free, for the next start to take, and nothing else does.
    const auto nothingLeft = [&] {
        for (const std::string& name : Names(temp_))
            if (kPosixFiles || !name.starts_with("scopy") || platform::IsFileInUse(temp_ / name)) return false;
        return true;
    };
    EXPECT_TRUE(WaitUntil(nothingLeft)) << ::testing::PrintToString(Names(temp_));
}

TEST_F(SelfReplacementTest, OnePathIsDeletedOnceItsHolderLetsGo) {
    // Held by a program running from it: a lock alone would not hold it here.
    const fs::path wizard = env_.Path("home/Orvana app/orv setup.exe");
    test::WriteRecordingProgram(wizard);
    auto lock = test::HoldInUse(wizard);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(StartSelfReplacement({wizard.string()}));
    EXPECT_TRUE(fs::exists(wizard));
    lock.reset();
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(wizard); }));
}

TEST_F(SelfReplacementTest, StartsNothingWithoutAUsableTemporaryFolder) {
    const fs::path wizard = env_.WriteFile("home/orv setup.exe");
    env_.SetTemp(env_.Path("tmp") / "no such folder");
    EXPECT_FALSE(StartSelfReplacement({wizard.string()}));
    EXPECT_FALSE(StartSelfReplacement({}));
    EXPECT_TRUE(fs::exists(wizard));
}

}  // namespace
}  // namespace orv
