/*
 * Checks how the wizard remembers its choices in an ini file in the application's folder: what a
 * finished task writes, what the next start proposes from it, and what is left untouched. Some
 * tests go through whole runs, from Start over the pages to Close. Others call Create, point
 * state.appDir at a folder and call LoadSettings or SaveSettings directly. A second run inside one
 * test means resetting form and starting again, so the file on disk carries the choices across,
 * while run, ui and procs outlive the form and must be put back by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "WizardFixture.h"

namespace fs = std::filesystem;

namespace orv::test {
namespace {

class SettingsTest : public WizardTest {
protected:
    std::string IniPath() const { return LocalAppDir() + "/Orvana.ini"; }
    // Replaces the whole file. The folder comes first because a stream does not create
    // directories, and binary mode keeps each "\r\n" as written on every platform. The temporary
    // stream closes at the end of the statement, so the bytes are on disk before the wizard reads
    // them.
    void PutIni(const std::string& bytes) const {
        fs::create_directories(LocalAppDir());
        std::ofstream(IniPath(), std::ios::binary) << bytes;
    }
    // A missing file gives an empty string here, so tests that expect no file ask fs::exists
    // instead.
    std::string GetIni() const {
        std::ifstream in(IniPath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A whole interactive install, confirmed and run (the fake procedure
    // succeeds), then the window closed.
    void InstallAndClose() {
        Start();
        Next();  // welcome -> choice
        Click(form->RadioInstall);
        Next();  // choice -> folders
        Click(form->cbMakeLinksOnDesktop);
        Next();  // folders -> summary
        Next();  // summary -> task
        // A failed ASSERT leaves only this helper, not the test that called it: the window then
        // stays open and the caller's own checks still run.
        ASSERT_TRUE(form->Task.TaskSucceeded());
        form->Close();
    }
};

TEST_F(SettingsTest, FirstRunPreselectsInstall) {
    Start();
    EXPECT_EQ(form->state.mode, SetupMode::Install);
    EXPECT_TRUE(form->RadioInstall->checked);
    EXPECT_FALSE(form->RadioUpdate->checked);
    EXPECT_FALSE(fs::exists(IniPath())) << "reading creates no file";
    Next();
    EXPECT_EQ(form->ActivePage(), kPageChoice);
    EXPECT_TRUE(form->RadioInstall->checked);
}

TEST_F(SettingsTest, SuccessfulInstallMakesTheNextRunProposeTheUpdate) {
    // A save does not create a missing folder, so the folder has to exist before the run for the
    // file to appear.
    fs::create_directories(LocalAppDir());
    InstallAndClose();
    // Comparing all the bytes also proves that boxes left unchecked get no line of their own.
    EXPECT_EQ(GetIni(), "[Setup]\r\nRadioInstall=1\r\ncbMakeLinksOnDesktop=1\r\n");

    // The next interactive run.
    form.reset();
    // With no mode given for the run, the stored choice decides which task is proposed.
    run.mode = SetupMode::None;
    Start();
    // The file says RadioInstall=1, yet the proposal is the update: a remembered install means
    // there is now a copy to update.
    EXPECT_EQ(form->state.mode, SetupMode::UpdateFromInternet);
    EXPECT_TRUE(form->cbMakeLinksOnDesktop->checked);
    Next();
    EXPECT_EQ(form->ActivePage(), kPageChoice);
    EXPECT_TRUE(form->RadioUpdate->checked);
    EXPECT_FALSE(form->RadioInstall->checked);
}

// A task from the command line that succeeds keeps the same choices as the
// pages would have kept for it, so the next interactive run proposes the
// update just as after a task chosen on the pages.
TEST_F(SettingsTest, SuccessfulUnattendedTaskMakesTheNextRunProposeTheUpdate) {
    const std::string set = env.WriteFile("sets/update.inst");
    struct Case {
        SetupMode mode;
        std::string updateFile;
        bool desktopLinks;
        // The complete expected file, not just the lines of interest.
        std::string ini;
    };
    const Case cases[] = {
        {SetupMode::Install, "", true, "[Setup]\r\nRadioInstall=1\r\ncbMakeLinksOnDesktop=1\r\n"},
        {SetupMode::Install, "", false, "[Setup]\r\nRadioInstall=1\r\n"},
        {SetupMode::UpdateFromFile, set, false,
         "[Setup]\r\nRadioUpdate=1\r\nrbUpdateFromFile=1\r\nUpdateEdit=" + set + "\r\n"},
        {SetupMode::UpdateFromInternet, "", false, "[Setup]\r\nRadioUpdate=1\r\nrbUpdateFromInet=1\r\n"},
    };
    for (const Case& c : cases) {
        // The trace shows the mode as a number, so the two install cases look alike in it; the
        // differing ini text tells them apart.
        SCOPED_TRACE(static_cast<int>(c.mode));
        // Saving keeps lines it does not know and the update cases add a program file, so each
        // case starts from an empty folder.
        fs::remove_all(LocalAppDir());
        fs::create_directories(LocalAppDir());
        // An update needs the copy it updates.
        if (IsUpdate(c.mode)) env.WriteFile(fs::relative(fs::path(LocalAppDir()) / "orvana.exe", env.Root()).string());
        form.reset();
        // The flag outlives the form; left set by the case before, it would let the check after
        // Start pass without this run having closed.
        ui.closed = false;
        run = RunChoice{};
        run.mode = c.mode;
        run.automatic = true;
        // With this and automatic set, Start goes through the whole task and the closing before it
        // returns, so the file can be compared right after it.
        run.closeWhenDone = true;
        run.packageFile = c.updateFile;
        run.desktopLinks = c.desktopLinks;
        Start();
        ASSERT_TRUE(ui.closed);
        EXPECT_EQ(GetIni(), c.ini);

        form.reset();
        // Clears the command-line choices, so that this start is interactive and takes its
        // proposal from the file just written.
        run = RunChoice{};
        Start();
        // Holds for the case stored with rbUpdateFromFile=1 as well: the proposed mode is still
        // the update from the Internet.
        EXPECT_EQ(form->state.mode, SetupMode::UpdateFromInternet);
        Next();
        EXPECT_TRUE(form->RadioUpdate->checked);
        EXPECT_FALSE(form->RadioInstall->checked);
    }
}

// The file is read from the folder of an existing installation (the folder
// keys) and written into the folder of the task just done.
TEST_F(SettingsTest, FileFollowsTheApplicationFolder) {
    const fs::path installed = env.Path("installed");
    fs::create_directories(installed);
    // RadioInstall=1 makes the reading visible, since without a file the proposal would be
    // Install. cbAllUsers=1 is there to show that a stored value can be overruled at start-up.
    std::ofstream(installed / "Orvana.ini", std::ios::binary) << "[Setup]\r\nRadioInstall=1\r\ncbAllUsers=1\r\n";
    procs.folderKeys = std::vector<std::string>{"ORVRoot=" + installed.string()};
    Start();
    EXPECT_EQ(form->state.mode, SetupMode::UpdateFromInternet) << "the installed folder's file was read";
    EXPECT_FALSE(form->cbAllUsers->checked) << "start-up sets the box from the maker's key";

    const fs::path chosen = env.Path("chosen");
    fs::create_directories(chosen);
    Next();
    // The update is preselected here, so the install has to be chosen to reach the page with the
    // folder field.
    Click(form->RadioInstall);
    Next();
    ScriptedUi::Commit(*form->PathEdit, chosen.string());
    Next();
    Next();
    ASSERT_TRUE(form->Task.TaskSucceeded());
    form->Close();
    // Read directly, because GetIni looks only in LocalAppDir().
    std::ifstream in(chosen / "Orvana.ini", std::ios::binary);
    // No cbAllUsers line: the box was unchecked at start-up, and the installed copy's file is not
    // carried over to the new folder.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Setup]\r\nRadioInstall=1\r\n");
    std::ifstream old(installed / "Orvana.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "[Setup]\r\nRadioInstall=1\r\ncbAllUsers=1\r\n");
}

TEST_F(SettingsTest, NothingIsWrittenAfterAFailedTaskOrAnUninstall) {
    // With the folder in place, a missing file can only come from the task's outcome or kind, not
    // from having nowhere to write.
    fs::create_directories(LocalAppDir());
    procs.install = [](TaskContext&, const TaskInput&) { return FakeProcedures::Outcome(false); };
    Start();
    Next();
    Next();  // install preselected
    Next();
    Next();
    EXPECT_FALSE(form->Task.TaskSucceeded());
    form->Close();
    EXPECT_FALSE(fs::exists(IniPath()));

    form.reset();
    run.mode = SetupMode::None;
    procs.uninstall = [](TaskContext&, const std::string&) { return FakeProcedures::Outcome(true); };
    Start();
    Next();
    Click(form->RadioUninstall);
    Next();  // uninstall summary
    Next();  // the uninstall runs and succeeds
    // The success must be certain, or the missing file would merely repeat the failed-task case
    // above.
    ASSERT_TRUE(form->Task.TaskSucceeded());
    form->Close();
    EXPECT_FALSE(fs::exists(IniPath()));
}

TEST_F(SettingsTest, ValuesAreAppliedByKindOfControl) {
    // The section name is in lower case on purpose: it is matched without regard to case, like the
    // keys.
    PutIni(
        "[setup]\r\n"
        "CBUSEPROXY=0\r\n"       // key case ignored; "0" unchecks
        "cbKeepAlive=\r\n"       // an empty value leaves the box alone
        "cbSaveUpdPack=yes\r\n"  // only "1" checks
        "rbUpdateFromInet=1\r\n"
        "UpdateEdit=/media/upd.inst\r\n"
        "PathEdit=/hand/written\r\n"  // applied, and overwritten later by the folder logic
        "edProxyAddr=10.0.0.1\r\n"    // masked edits are not read
        "edUserPassword=c2VjcmV0\r\n"
        "Label2=text\r\n"
        "NoSuchControl=1\r\n");
    Create();
    form->state.appDir = LocalAppDir();
    // All four start checked, so a box found unchecked afterwards was changed by the load, and
    // cbKeepAlive still being checked shows that its empty value was skipped.
    for (Control* c : {form->cbUseProxy, form->cbKeepAlive, form->cbSaveUpdPack, form->rbUpdateFromFile})
        c->checked = true;
    const std::string label2 = form->welcomeText->caption;
    form->LoadSettings();

    EXPECT_FALSE(form->cbUseProxy->checked);
    EXPECT_TRUE(form->cbKeepAlive->checked);
    EXPECT_FALSE(form->cbSaveUpdPack->checked);
    EXPECT_TRUE(form->rbUpdateFromInet->checked);
    EXPECT_FALSE(form->rbUpdateFromFile->checked) << "a radio button unchecks its group";
    EXPECT_EQ(form->state.updateSource, UpdateSource::Internet) << "the form's state follows what the file chose";
    EXPECT_EQ(form->UpdateEdit->caption, "/media/upd.inst");
    // Reading accepts this key although saving never writes it.
    EXPECT_EQ(form->PathEdit->caption, "/hand/written");
    EXPECT_EQ(form->edProxyAddr->caption, "");
    EXPECT_EQ(form->edUserPassword->caption, "");
    EXPECT_EQ(form->welcomeText->caption, label2);
    // No task radio button in the file: the default task.
    EXPECT_EQ(form->state.mode, SetupMode::Install);
    EXPECT_TRUE(form->RadioInstall->checked);
}

TEST_F(SettingsTest, CommandLineModeIsKeptButTheStoredButtonIsChecked) {
    PutIni("[Setup]\r\nRadioUninstall=1\r\n");
    run.mode = SetupMode::Uninstall;
    run.automatic = true;
    Create();
    form->state.appDir = LocalAppDir();
    form->LoadSettings();
    EXPECT_EQ(form->state.mode, SetupMode::Uninstall);
    EXPECT_TRUE(form->RadioUninstall->checked);
    EXPECT_FALSE(form->RadioInstall->checked);
}

// "/update" alone, as the menu entry of the update starts it, goes to the
// server although an earlier update from a file is remembered; only a newer
// wizard that takes over an update goes on from that file.
TEST_F(SettingsTest, UpdateStartedFromTheCommandLineUsesTheRememberedFileOnlyAfterAReplacement) {
    const std::string set = env.WriteFile("sets/update.inst");
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        form.reset();
        // Written anew for each round, since a successful update may have stored its own source
        // over the remembered file.
        PutIni("[Setup]\r\nRadioUpdate=1\r\nrbUpdateFromFile=1\r\nUpdateEdit=" + set + "\r\n");
        env.WriteFile(fs::relative(fs::path(LocalAppDir()) / "orvana.exe", env.Root()).string());
        run.mode = SetupMode::UpdateFromInternet;  // "/update" without a file
        run.automatic = true;
        run.startedByReplacement = replaced;
        Start();
        // Looks at what the procedure was given, not at the form. For replaced = false that is the
        // Internet mode with an empty file name, for true the file mode with the path of set.
        EXPECT_EQ(procs.installMode, replaced ? SetupMode::UpdateFromFile : SetupMode::UpdateFromInternet);
        EXPECT_EQ(procs.installFile, replaced ? set : "");
    }
}

TEST_F(SettingsTest, WriteKeepsForeignContentAndNeverStoresTheProxyFields) {
    // Mixes lines that must survive (other sections, Remark) with known keys that must go:
    // cbKeepAlive because its box is unchecked, PathEdit and edUserPassword because they are not
    // stored.
    PutIni(
        "[Window]\r\n"
        "Left=10\r\n"
        "\r\n"
        "[Setup]\r\n"
        "cbKeepAlive=1\r\n"
        "Remark=keep me\r\n"
        "PathEdit=/old\r\n"
        "edUserPassword=c2VjcmV0\r\n"
        "RadioUpdate=1\r\n"
        "\r\n"
        "[Tail]\r\n"
        "x=1\r\n");
    Create();
    form->state.appDir = LocalAppDir();
    form->RadioUpdate->checked = true;
    form->rbUpdateFromFile->checked = true;
    form->UpdateEdit->caption = "/media/upd.inst";
    form->cbUseProxy->checked = true;
    // From here on the fields are filled only to show that none of them reaches the file.
    form->PathEdit->caption = "/opt/app";
    form->edProxyAddr->caption = "10.0.0.1";
    form->edProxyPort->caption = "3128";
    form->edUserName->caption = "ivan";
    form->edUserPassword->caption = "secret";
    form->SaveSettings();

    // The known keys are taken out and written again after Remark, still ahead of the blank line
    // that separates [Setup] from [Tail], so the sections around it keep their bytes.
    EXPECT_EQ(GetIni(),
              "[Window]\r\n"
              "Left=10\r\n"
              "\r\n"
              "[Setup]\r\n"
              "Remark=keep me\r\n"
              "RadioUpdate=1\r\n"
              "rbUpdateFromFile=1\r\n"
              "UpdateEdit=/media/upd.inst\r\n"
              "cbUseProxy=1\r\n"
              "\r\n"
              "[Tail]\r\n"
              "x=1\r\n");
}

TEST_F(SettingsTest, CyrillicFileNameIsStoredInCodePage1251) {
    fs::create_directories(LocalAppDir());
    Create();
    form->state.appDir = LocalAppDir();
    form->UpdateEdit->caption = "/дані/оновлення.inst";
    form->SaveSettings();
    // One byte for each letter: "дані" becomes E4 E0 ED B3, where UTF-8 would take eight bytes.
    EXPECT_EQ(GetIni(), "[Setup]\r\nUpdateEdit=/\xE4\xE0\xED\xB3/\xEE\xED\xEE\xE2\xEB\xE5\xED\xED\xFF.inst\r\n");

    // A new form has not seen the name, so the caption below can come only from decoding the file.
    form.reset();
    Create();
    form->state.appDir = LocalAppDir();
    form->LoadSettings();
    EXPECT_EQ(form->UpdateEdit->caption, "/дані/оновлення.inst");
}

TEST_F(SettingsTest, UnwritableFileOrFolderLeavesTheWizardWorking) {
    const std::string before = "[Setup]\r\nRadioInstall=1\r\n";
    PutIni(before);
    // Only the file loses its write permission. The folder stays writable, so a temporary file
    // could still be left there, which the count of entries below would catch.
    fs::permissions(IniPath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // A read-only file still reads.
    Start();
    EXPECT_EQ(form->state.mode, SetupMode::UpdateFromInternet);
    // Gives the save something new to write, so that unchanged bytes mean the write did not go
    // through.
    form->cbSaveUpdPack->checked = true;
    EXPECT_NO_THROW(form->SaveSettings());
    EXPECT_EQ(GetIni(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(LocalAppDir()), fs::directory_iterator()), 1)
        << "no temporary file is left beside it";

    // A missing folder is not created by a write.
    form->state.appDir = (env.Path("nowhere") / "Orvana").string();
    EXPECT_NO_THROW(form->SaveSettings());
    EXPECT_FALSE(fs::exists(env.Path("nowhere")));

    // The wizard closes normally after a successful task all the same.
    form->state.appDir = LocalAppDir();
    form->state.mode = SetupMode::Install;
    RunTaskEnding(true);
    form->Close();
    EXPECT_TRUE(ui.closed);
    EXPECT_EQ(GetIni(), before);
}

TEST_F(SettingsTest, FileThatCannotBeReadIsNotOverwritten) {
    // "[Setup]\r\nRadioUninstall=1\r\n" saved by an editor as UTF-16.
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character is followed by a zero byte, low byte first, to match the FF FE mark:
    // "[" becomes 5B 00. The braces build a string of two characters and so keep the zero.
    for (char c : std::string("[Setup]\r\nRadioUninstall=1\r\n")) utf16 += std::string{c, '\0'};
    PutIni(utf16);
    InstallAndClose();
    // Even a successful install, which would normally store its choices, leaves these bytes alone.
    EXPECT_EQ(GetIni(), utf16);
}

}  // namespace
}  // namespace orv::test
