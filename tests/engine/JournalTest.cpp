// The run journal: whatever a run did before it stopped (an error, Cancel, a
// kill at any moment), undoing it leaves the folders byte for byte as they
// were, and a journal marked done is never undone.
#include "engine/Journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/TempEnvironment.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

using orv::test::ReadAll;

// Replaces the file as the wizard's writers do: a new file renamed over.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    fs::path fresh = path;
    fresh += ".new";
    std::ofstream(fresh, std::ios::binary) << text;
    fs::rename(fresh, path);
}

// Every entry below folder with its contents; folders end in "/".
std::map<std::string, std::string> Tree(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(folder)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = orv::platform::PathText(fs::relative(entry.path(), folder));
        if (entry.is_directory())
            tree[name + "/"] = "";
        else
            tree[name] = ReadAll(entry.path());
    }
    return tree;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.Root() / "work";
        app_ = root_ / "Kelmar" / "Orvana";
        data_ = root_ / "data";
        Write(app_ / "orvana.exe", "old program");
        Write(app_ / "keep.txt", "untouched");
        Write(data_ / "docs.dat", "old table");
        before_ = Tree(root_);
    }

    // A run that replaces a file, adds files in new folders, changes a
    // table in place and places a registry value.
    void DoRun(orv::RunJournal& journal) {
        journal.BeforeWrite((app_ / "orvana.exe").string());
        Write(app_ / "orvana.exe", "new program");
        journal.BeforeWrite((app_ / "help" / "deep" / "index.htm").string());
        Write(app_ / "help" / "deep" / "index.htm", "new help");
        journal.BeforeWrite((data_ / "sub" / "notes.dat").string());
        Write(data_ / "sub" / "notes.dat", "new table");
        journal.BeforeChangeInPlace((data_ / "docs.dat").string());
        // Written through the same file, as a database engine does.
        std::ofstream(data_ / "docs.dat", std::ios::binary | std::ios::trunc) << "restructured";
        Write(data_ / "docs.dat-journal", "hot journal of the new table");
        journal.NoteItem({orv::PlaceKind::RegistryValue, 0x80000002u, "\\Software\\Kelmar\\Orvana", "ORVRoot"});
    }

    orv::test::TempEnvironment temp_;
    fs::path root_, app_, data_;
    std::map<std::string, std::string> before_;
};

TEST_F(JournalTest, UndoPutsEveryFileBackAndHandsBackThePlacedItems) {
    orv::RunJournal journal(app_.string(), {data_.string()});
    DoRun(journal);
    ASSERT_NE(Tree(root_), before_);
    const auto undone = journal.Undo();
    EXPECT_FALSE(undone.failed);
    EXPECT_EQ(Tree(root_), before_);
    ASSERT_EQ(undone.items.size(), 1u);
    EXPECT_EQ(undone.items[0].NameValue, "ORVRoot");
}

TEST_F(JournalTest, CommitKeepsTheRunAndLeavesNoJournal) {
    orv::RunJournal journal(app_.string(), {data_.string()});
    DoRun(journal);
    journal.Commit();
    EXPECT_FALSE(fs::exists(app_ / orv::kJournalFolder));
    EXPECT_EQ(ReadAll(app_ / "orvana.exe"), "new program");
    EXPECT_FALSE(orv::RecoverJournal(app_.string()).found);
}

// A run killed at any point: the journal stays as the run left it, and the
// next wizard's recovery puts everything back, also when it is itself
// killed half-way and run again.
TEST_F(JournalTest, AJournalLeftByAKilledRunIsUndoneByTheNextWizard) {
    {
        orv::RunJournal journal(app_.string(), {data_.string()});
        DoRun(journal);
        // The object goes without Commit or Undo, as if the process died.
    }
    ASSERT_TRUE(fs::exists(app_ / orv::kJournalFolder));
    const auto recovery = orv::RecoverJournal(app_.string());
    EXPECT_TRUE(recovery.found);
    EXPECT_FALSE(recovery.failed);
    EXPECT_EQ(recovery.items.size(), 1u);
    EXPECT_EQ(Tree(root_), before_);
    EXPECT_FALSE(orv::RecoverJournal(app_.string()).found);
}

// Killed between writing a file under its hidden name and renaming it over
// the target: the hidden file goes with the rest, and nothing else does.
TEST_F(JournalTest, AFileKilledBeforeItsRenameLeavesNothing) {
    Write(app_ / ".other.txt.part", "not the run's");
    const fs::path group = root_ / "menu" / "Orvana";
    fs::create_directories(group);
    const auto tree = Tree(root_);
    {
        orv::RunJournal journal(app_.string(), {data_.string()});
        journal.BeforeWrite((app_ / "orvana.exe").string());
        Write(app_ / ".orvana.exe.0123456789abcdef.part", "half a program");
        journal.BeforeWrite((app_ / "lib" / "core.so").string());
        Write(app_ / "lib" / ".core.so.fedcba9876543210.part", "half a library");
        // A shortcut's item names its folder with a separator at its end.
        journal.NoteItem({orv::PlaceKind::Shortcut, 0, group.string() + "/", "Orvana.desktop"});
        Write(group / ".Orvana.desktop.88f86d944902c4f0.part", "half a shortcut");
    }
    EXPECT_TRUE(orv::RecoverJournal(app_.string()).found);
    EXPECT_EQ(Tree(root_), tree);
}

TEST_F(JournalTest, AnInstallationIntoNewFoldersIsUndoneToNothing) {
    const fs::path fresh = root_ / "new" / "Kelmar" / "Orvana";
    {
        orv::RunJournal journal(fresh.string());
        journal.BeforeWrite((fresh / "orvana.exe").string());
        Write(fresh / "orvana.exe", "program");
    }
    EXPECT_TRUE(orv::RecoverJournal(fresh.string()).found);
    EXPECT_EQ(Tree(root_), before_) << "the folders the run made are gone too";
}

TEST_F(JournalTest, ALineCutShortAndAJournalMarkedDoneAreNotUndone) {
    {
        orv::RunJournal journal(app_.string(), {data_.string()});
        journal.BeforeWrite((app_ / "orvana.exe").string());
        Write(app_ / "orvana.exe", "new program");
    }
    // The next line was being written when the process died.
    std::ofstream(app_ / orv::kJournalFolder / "journal", std::ios::binary | std::ios::app)
        << "A " << (app_ / "keep.txt").string();
    EXPECT_TRUE(orv::RecoverJournal(app_.string()).found);
    EXPECT_EQ(ReadAll(app_ / "keep.txt"), "untouched");
    EXPECT_EQ(ReadAll(app_ / "orvana.exe"), "old program");

    // Killed while removing a finished journal: what is left is only removed.
    {
        orv::RunJournal journal(app_.string(), {data_.string()});
        journal.BeforeWrite((app_ / "orvana.exe").string());
        Write(app_ / "orvana.exe", "new program");
    }
    std::ofstream(app_ / orv::kJournalFolder / "journal", std::ios::binary | std::ios::app) << "done\n";
    EXPECT_FALSE(orv::RecoverJournal(app_.string()).found);
    EXPECT_FALSE(fs::exists(app_ / orv::kJournalFolder));
    EXPECT_EQ(ReadAll(app_ / "orvana.exe"), "new program");
}

// A name may hold any byte but "/" where names are bytes; where they are
// UTF-16 text (Windows), any letter but no control character. Either way a
// name may look like the journal's own escapes.
TEST_F(JournalTest, PathsWithAnyBytesAreUndone) {
    const bool namesAreBytes = std::is_same_v<fs::path::value_type, char>;
    const fs::path odd = app_ / (namesAreBytes ? fs::path(std::string("bad\xff name\nwith%0A and\ttab.txt"))
                                               : orv::platform::Utf8Path("погане ім'я with%0A and%09 tab.txt"));
    Write(odd, "odd old");
    const auto tree = Tree(root_);
    {
        orv::RunJournal journal(app_.string(), {data_.string()});
        journal.BeforeWrite(orv::platform::PathText(odd));
        Write(odd, "odd new");
        journal.BeforeWrite((app_ / "%25.txt").string());
        Write(app_ / "%25.txt", "added");
    }
    EXPECT_TRUE(orv::RecoverJournal(app_.string()).found);
    EXPECT_EQ(Tree(root_), tree);
}

TEST_F(JournalTest, ARunDoesNotBeginWhereItCouldNotBeUndone) {
    // A journal of another run that nobody recovered, or anything else in
    // its place: the new run refuses to start instead of mixing the two.
    Write(app_ / orv::kJournalFolder, "a file in the way");
    EXPECT_THROW(orv::RunJournal journal(app_.string()), std::runtime_error);
    EXPECT_EQ(ReadAll(app_ / orv::kJournalFolder), "a file in the way");
}

// An undo that cannot put a file back keeps the journal with its copies, so
// that the next wizard finishes what this one could not.
TEST_F(JournalTest, AFailedUndoKeepsTheJournalForTheNextWizard) {
    {
        orv::RunJournal journal(app_.string(), {data_.string()});
        DoRun(journal);
        // A folder with something in it stands where the program was: the
        // kept program cannot be renamed back over it.
        fs::remove(app_ / "orvana.exe");
        Write(app_ / "orvana.exe" / "in the way", "x");
        EXPECT_TRUE(journal.Undo().failed);
        EXPECT_TRUE(fs::exists(app_ / orv::kJournalFolder / "journal"));
    }
    fs::remove_all(app_ / "orvana.exe");
    const auto recovery = orv::RecoverJournal(app_.string());
    EXPECT_TRUE(recovery.found);
    EXPECT_FALSE(recovery.failed);
    EXPECT_EQ(Tree(root_), before_);
}

// The next wizard may propose another folder than the one a killed run
// installed into (a folder given on the command line): the run is found
// through the note of its journal's place all the same.
TEST_F(JournalTest, AKilledRunIntoAnyFolderIsFoundByTheNextWizard) {
    const fs::path chosen = root_ / "chosen" / "Orvana";
    {
        orv::RunJournal journal(chosen.string());
        journal.NoteAhead({(chosen / "orvana.exe").string(), (chosen / "help" / "a.htm").string()});
        Write(chosen / "orvana.exe", "new program");
        Write(chosen / "help" / "a.htm", "help");
    }
    for (const std::string& proposed : {std::string(), app_.string()}) {
        SCOPED_TRACE(proposed);
        const bool first = proposed.empty();
        EXPECT_EQ(orv::RecoverJournal(proposed).found, first);
    }
    EXPECT_EQ(Tree(root_), before_);
    EXPECT_FALSE(fs::exists(orv::platform::ConfigHome() / "kelmar"));
}

// A journal is followed only when it is this user's own and reaches no file
// outside its installation; otherwise it is left as it is and said why.
TEST_F(JournalTest, AJournalThatIsNotTrustedIsLeftAsItIs) {
    const fs::path victim = root_ / "elsewhere" / "victim.txt";
    Write(victim, "someone else's");
    const fs::path folder = app_ / orv::kJournalFolder;
    struct Case {
        const char* what;
        std::string lines;
        fs::perms folderMode;
        const char* says;
    };
    const std::string outside = "A " + victim.string() + "\n";
    const Case cases[] = {
        {"a file outside", "R " + app_.string() + "\n" + outside, fs::perms::owner_all, "поза теками застосунку"},
        {"no reach of its own", outside, fs::perms::owner_all, "поза теками застосунку"},
        {"another folder as its own", "R " + victim.parent_path().string() + "\n" + outside, fs::perms::owner_all,
         "поза теками застосунку"},
        {"a kept copy by path", "K ../../elsewhere/victim.txt\t" + (app_ / "orvana.exe").string() + "\n",
         fs::perms::owner_all, "пошкоджений"},
        {"a value of another key", "V 2147483650\t" + std::string("536f667477617265") + "\t00\t1\t00\n",
         fs::perms::owner_all, "поза теками застосунку"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
#ifndef _WIN32
    // Who may write a file is a matter of its ACL on Windows.
    all.push_back({"writable by others", "R " + app_.string() + "\nA " + (app_ / "keep.txt").string() + "\n",
                   fs::perms::all, "не цей користувач"});
#endif
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        fs::create_directories(folder);
        std::ofstream(folder / "journal", std::ios::binary) << "orvsetup journal 1\n" << c.lines;
        fs::permissions(folder, c.folderMode);
        const auto tree = Tree(root_);
        const auto recovery = orv::RecoverJournal(app_.string());
        EXPECT_FALSE(recovery.found);
        ASSERT_EQ(recovery.refusals.size(), 1u);
        EXPECT_NE(recovery.refusals[0].find(c.says), std::string::npos) << recovery.refusals[0];
        EXPECT_EQ(Tree(root_), tree);
        fs::remove_all(folder);
    }
}

// A link planted on the way to a noted file leads nowhere: the journal is
// refused instead of removing what the link points at.
TEST_F(JournalTest, ALinkOnTheWayIsNotFollowed) {
    const fs::path victim = root_ / "elsewhere" / "victim.txt";
    Write(victim, "someone else's");
    {
        orv::RunJournal journal(app_.string(), {data_.string()});
        journal.BeforeWrite((app_ / "help" / "victim.txt").string());
    }
    std::error_code ec;
    fs::create_directory_symlink(victim.parent_path(), app_ / "help", ec);
    if (ec) GTEST_SKIP() << "the system makes no folder link here";
    const auto recovery = orv::RecoverJournal(app_.string());
    EXPECT_FALSE(recovery.found);
    EXPECT_EQ(recovery.refusals.size(), 1u);
    EXPECT_EQ(ReadAll(victim), "someone else's");
}

#ifndef _WIN32
// A caller whose umask lets everyone write gets a journal that is its own
// all the same: the next wizard must not refuse it as someone else's.
TEST_F(JournalTest, AJournalIsPrivateWhateverTheUmask) {
    const mode_t old = ::umask(0);
    {
        orv::RunJournal journal(app_.string(), {data_.string()});
        DoRun(journal);
    }
    ::umask(old);
    const auto recovery = orv::RecoverJournal(app_.string());
    EXPECT_TRUE(recovery.found);
    EXPECT_TRUE(recovery.refusals.empty());
    EXPECT_EQ(Tree(root_), before_);
}
#endif

// The run of another installation that still goes on is its own wizard's:
// a task for this installation neither touches it nor is held back by it.
TEST_F(JournalTest, TheRunningJournalOfAnotherInstallationHoldsNothingBack) {
    const fs::path other = root_ / "other" / "Orvana";
    orv::RunJournal running(other.string());
    running.BeforeWrite((other / "orvana.exe").string());
    Write(other / "orvana.exe", "new program");
    const auto recovery = orv::RecoverJournal(app_.string());
    EXPECT_FALSE(recovery.found);
    EXPECT_TRUE(recovery.refusals.empty());
    EXPECT_EQ(ReadAll(other / "orvana.exe"), "new program");
    EXPECT_FALSE(running.Undo().failed);
    EXPECT_FALSE(fs::exists(other));
}

// The journal of a run that still goes on is never taken for one to undo.
TEST_F(JournalTest, TheJournalOfARunningWizardIsNotRecovered) {
    orv::RunJournal journal(app_.string(), {data_.string()});
    DoRun(journal);
    const auto recovery = orv::RecoverJournal(app_.string());
    EXPECT_FALSE(recovery.found);
    ASSERT_EQ(recovery.refusals.size(), 1u);
    EXPECT_NE(recovery.refusals[0].find("ще виконує"), std::string::npos);
    EXPECT_EQ(ReadAll(app_ / "orvana.exe"), "new program");
    EXPECT_FALSE(journal.Undo().failed);
    EXPECT_EQ(Tree(root_), before_);
}

// A folder on another volume than the test's own where the system keeps
// one in memory (/dev/shm); none when a file renames into it, as it then is
// on the same volume. (Windows' rename copies a file to another volume by
// itself.)
std::optional<fs::path> OtherVolume(const fs::path& own) {
    const fs::path shm = "/dev/shm";
    std::error_code ec;
    if (!fs::is_directory(shm, ec)) return std::nullopt;
    const fs::path probe = own / "probe";
    Write(probe, "probe");
    const fs::path moved = shm / ("orvsetup-probe-" + own.parent_path().filename().string());
    fs::rename(probe, moved, ec);
    if (!ec) {
        fs::remove(moved, ec);
        return std::nullopt;
    }
    fs::remove(probe, ec);
    return shm;
}

// Data on another volume than the program: the kept copy cannot be renamed
// back and is copied over the file instead, leaving nothing beside it.
TEST_F(JournalTest, AFileOnAnotherVolumeIsPutBack) {
    const auto volume = OtherVolume(root_);
    if (!volume) GTEST_SKIP() << "no folder on another volume";
    const fs::path data = *volume / ("orvsetup-test-" + temp_.Root().filename().string());
    Write(data / "docs.dat", "old table");
    {
        orv::RunJournal journal(app_.string(), {data.string()});
        journal.BeforeWrite((data / "docs.dat").string());
        Write(data / "docs.dat", "new table");
        EXPECT_FALSE(journal.Undo().failed);
    }
    const auto tree = Tree(data);
    std::error_code ec;
    fs::remove_all(data, ec);
    EXPECT_EQ(tree, (std::map<std::string, std::string>{{"docs.dat", "old table"}}));
    EXPECT_EQ(Tree(root_), before_);
}

}  // namespace
