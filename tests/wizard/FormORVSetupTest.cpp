/*
 * Drives the wizard's form through a scripted user interface and recording procedures, and checks
 * what the user would see and which tasks would start. Showing the form only posts its
 * initialisation, so the posted work has to run before the proposed folders and captions exist.
 * From there the tests set fields, radio buttons and state.mode, move through the pages, and read
 * the active page, ui.boxes and procs.calls. Answers queued in the ui stand for the user's replies
 * to dialogs. The last group closes or destroys the form, because settings, file replacements and
 * the wizard's own removal are dealt with then.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "WizardFixture.h"
#include "engine/InstallTransaction.h"
#include "engine/Journal.h"
#include "packages/PackageSetWriter.h"

namespace fs = std::filesystem;

namespace orv::test {
namespace {

// Second line of the refusals on the update page. The cases there join it to their own first line
// with "\n" and compare the whole box text, so a change of wording in the form has to be made here
// too.
const std::string kX = "Застосунок «Orvana» не можє бути оновлений.";

using FormStartupTest = WizardTest;

// Checks the start in two halves. After FormShow the welcome text is set and one message waits;
// RunPosted then fills the folders and captions. Initializing stays true from creation until that
// message has run, which is what keeps the form's own filling of its fields from counting as the
// user's input.
TEST_F(FormStartupTest, ShowPostsInitWhichProposesPerUserFoldersAndCaptions) {
    Create();
    EXPECT_EQ(form->ActivePage(), kPageWelcome);
    EXPECT_TRUE(form->Initializing);
    EXPECT_EQ(form->Caption, "Встановлення/Оновлення/Вилучення : «Orvana»");
    form->FormShow();
    EXPECT_EQ(form->welcomeText->caption,
              "Майстер призначений для встановлення, оновлення та вилучення застосунку «Orvana» з Вашого комп'ютера");
    ASSERT_EQ(ui.posted.size(), 1u);
    EXPECT_TRUE(form->RadioInstall->caption.empty()) << "nothing but the welcome text happens before the message";
    ui.RunPosted();

    EXPECT_FALSE(form->Initializing);
    // The folders are checked in the state first and in the edit fields below, since the task
    // works from the one and the user sees the other. "/Data" and "/Backup" are joined by hand
    // here, so Native turns them into the platform's separators before the comparison.
    EXPECT_EQ(form->state.appDir, LocalAppDir());
    // In the platform's form, as a user of it writes folders.
    EXPECT_EQ(form->state.dataDir, Native(LocalAppDir() + "/Data"));
    EXPECT_EQ(form->state.backupDir, Native(LocalAppDir() + "/Backup"));
    EXPECT_EQ(form->PathEdit->caption, form->state.appDir);
    EXPECT_EQ(form->DataPathEdit->caption, form->state.dataDir);
    EXPECT_FALSE(form->cbAllUsers->checked);

    // No version is known in this run, so nothing stands between the colon's blank and the closing
    // bracket. The comparison is exact, the leading blank and the two blanks before the sign
    // included.
    const std::string footer = " orvsetup (версія : )  © Kelmar";
    for (const char* name : {"Label13", "Label15", "Label16", "Label17", "Label18", "Label19"})
        EXPECT_EQ(form->C(name).caption, footer) << name;
    EXPECT_EQ(form->C("Label25").caption, "");
    EXPECT_EQ(form->appFolderLabel->caption, "Застосунок «Orvana» буде встановлено у теку:");
    EXPECT_EQ(form->dataFolderLabel->caption, "Базу даних «Orvana» буде встановлено у теку:");
    EXPECT_EQ(form->RadioInstall->caption, "Встановлення застосунку «Orvana»");
    EXPECT_EQ(form->RadioUpdate->caption, "Оновлення застосунку «Orvana»");
    EXPECT_EQ(form->RadioUninstall->caption, "Вилучення застосунку «Orvana»");
    // The page titles are compared with the radio buttons rather than with literals: the wording
    // is pinned once above, and these three lines check that both places show the same text.
    EXPECT_EQ(form->installTitle->caption, form->RadioInstall->caption);
    EXPECT_EQ(form->updateTitle->caption, form->RadioUpdate->caption);
    EXPECT_EQ(form->uninstallTitle->caption, form->RadioUninstall->caption);
    EXPECT_EQ(form->rbUpdateFromFile->caption, "Застосунок «Orvana» буде оновлено з файлу:");
    // The initialisation can itself post a second message, the automatic start, as the AutoRunTest
    // cases show. An empty queue here proves that it did not.
    EXPECT_TRUE(ui.posted.empty()) << "no automatic run without a command-line mode";
    EXPECT_TRUE(ui.boxes.empty());
}

// A wizard killed half-way through a run left its journal in the proposed
// folder: the next wizard puts the installation back as soon as it opens,
// before the user chooses anything from what the run left, and says so.
TEST_F(FormStartupTest, AnInterruptedRunIsUndoneWhenTheWizardOpens) {
    const fs::path app = LocalAppDir();
    // WriteFile takes a name relative to the environment's root, while the journal is given full
    // paths. The lambda starts from the full path and makes it relative, so both refer to the same
    // file.
    const auto write = [&](const char* name, const char* text) {
        env.WriteFile(fs::relative(app / name, env.Root()).string(), text);
    };
    write("orvana.exe", "installed");
    {
        // Nothing in this block tells the journal that the run is finished, so what it saved is
        // still on disk when the object goes, as after a killed process. The wizard created below
        // has to find it there.
        RunJournal journal(app.string());
        // BeforeWrite has to come before the change it covers. Here it still sees orvana.exe with
        // the text "installed", which can then be put back; for new.dll it is called while no such
        // file exists, so undoing means deleting the file.
        journal.BeforeWrite((app / "orvana.exe").string());
        fs::remove(app / "orvana.exe");
        write("orvana.exe", "half-placed");
        journal.BeforeWrite((app / "new.dll").string());
        write("new.dll", "new");
    }
    Create();
    form->FormShow();
    ui.RunPosted();
    // Traced through: "installed" was saved, "half-placed" was written over it, and the undo
    // brings "installed" back. The file that the run added and the journal's own folder are both
    // gone.
    EXPECT_EQ(ReadAll(app / "orvana.exe"), "installed");
    EXPECT_FALSE(fs::exists(app / "new.dll"));
    EXPECT_FALSE(fs::exists(app / kJournalFolder));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Попереднє завдання майстра було перервано. Стан застосунку «Orvana» відновлено.");
    EXPECT_EQ(ui.boxes[0].icon, MsgIcon::Information);
}

// The answer about the maker key is set before Start because the folders are proposed during
// initialisation. Unlike the per-user proposal, where data and backups lie under the application's
// folder, the all-users one keeps them apart: programs under CommonAppDir, data and backups under
// CommonVariableDir.
TEST_F(FormStartupTest, MakerKeyWritableProposesAllUsersFolder) {
    procs.makerKey = true;
    Start();
    const std::string common = CommonAppDir();
    EXPECT_EQ(form->state.appDir, common);
    EXPECT_EQ(form->DataPathEdit->caption, Native(CommonVariableDir() + "/Data"));
    EXPECT_EQ(form->state.backupDir, Native(CommonVariableDir() + "/Backup"));
    EXPECT_TRUE(form->cbAllUsers->checked);
}

TEST_F(FormStartupTest, FolderKeysOverrideDefaultsWithoutRunningChangeHandlers) {
    const std::string root = Native(env.Path("srv/orv").string());
    const std::string data = Native(env.Path("srv/db/").string());
    // Each entry covers a different rule: "orvroot" and "ORVDATA" are both recognised although one
    // is in small letters and the other in capitals, "ORVBackup=" has a name but no value, and
    // "Other" is a name the form has no use for.
    procs.folderKeys = std::vector<std::string>{"orvroot=" + root, "ORVDATA=" + data, "ORVBackup=", "Other=x"};
    Start();
    // The root was given without a separator at its end and comes back with one, while the data
    // folder already had one and is taken unchanged.
    EXPECT_EQ(form->state.appDir, Native(root + "/"));
    EXPECT_EQ(form->state.dataDir, data);
    // An empty key leaves the default, and filling PathEdit at start-up
    // must not make BackupDir follow it.
    EXPECT_EQ(form->state.backupDir, Native(LocalAppDir() + "/Backup"));
    EXPECT_EQ(form->PathEdit->caption, Native(root + "/"));

    // Once started, the change handlers are attached.
    ScriptedUi::Commit(*form->PathEdit, env.Path("home").string());
    // Now the same field takes the backup folder along: typing "home" gives "home/Backup". At
    // start-up a new value in PathEdit left the backup folder alone, so the two halves of the test
    // together show when the handler begins to act.
    EXPECT_EQ(form->state.appDir, env.Path("home").string());
    EXPECT_EQ(form->state.backupDir, Native(env.Path("home").string() + "/Backup"));
}

// The settings file walks the controls in creation order by name and kind;
// its keys must come out in this order.
TEST_F(FormStartupTest, StoredControlsAreCreatedInSettingsKeyOrder) {
    Create();
    std::vector<std::string> stored;
    // Check boxes and radio buttons are picked by kind, but of the text fields just UpdateEdit, by
    // its name. A new check box or radio button therefore shows up in this list at the place where
    // it was created, and creating it elsewhere changes the order of the stored keys.
    for (const Control* c : form->Controls())
        if (c->kind == ControlKind::CheckBox || c->kind == ControlKind::RadioButton || c->name == "UpdateEdit")
            stored.push_back(c->name);
    EXPECT_EQ(stored, (std::vector<std::string>{"RadioInstall", "RadioUpdate", "RadioUninstall", "cbMakeLinksOnDesktop",
                                                "cbAllUsers", "rbUpdateFromFile", "UpdateEdit", "rbUpdateFromInet",
                                                "cbUseProxy", "cbKeepAlive", "cbSaveUpdPack"}));
    // The walk looks at the kind as well as the name, so kinds are pinned too: changing the class
    // of a control can change whether it is stored, even if its name and place stay the same.
    EXPECT_EQ(form->edProxyAddr->kind, ControlKind::MaskEdit);
    EXPECT_EQ(form->edUserPassword->kind, ControlKind::MaskEdit);
    EXPECT_EQ(form->PathEdit->kind, ControlKind::TextEdit);
}

using PageFlowTest = WizardTest;

// Both update modes lead to the one RadioUpdate; whether the update comes from a file or the
// server is settled by the radio buttons of the update page.
TEST_F(PageFlowTest, WelcomeSetsTaskRadiosFromMode) {
    struct Case {
        SetupMode mode;
        bool install, update, uninstall;
    } cases[] = {
        {SetupMode::Install, true, false, false},
        {SetupMode::UpdateFromFile, false, true, false},
        {SetupMode::UpdateFromInternet, false, true, false},
        {SetupMode::Uninstall, false, false, true},
    };
    for (const Case& c : cases) {
        // The form of the previous case is destroyed before the next is made, because destruction
        // does closing work of its own, and that work must not fall into the middle of the next
        // case.
        form.reset();
        Start();
        // All three are checked at once, which a user could not bring about. The step then has to
        // clear two buttons as well as set the right one; starting from unchecked buttons would
        // hide a missing clear.
        form->RadioInstall->checked = form->RadioUpdate->checked = form->RadioUninstall->checked = true;
        form->state.mode = c.mode;
        Next();
        EXPECT_EQ(form->ActivePage(), kPageChoice);
        EXPECT_EQ(form->RadioInstall->checked, c.install) << int(c.mode);
        EXPECT_EQ(form->RadioUpdate->checked, c.update) << int(c.mode);
        EXPECT_EQ(form->RadioUninstall->checked, c.uninstall) << int(c.mode);
    }
    // Mode 0 leaves the radio buttons as they are.
    form.reset();
    Start();
    // With no mode there is nothing to derive the buttons from, so a choice that is already there,
    // for instance one restored from the settings, has to survive the step from the welcome page.
    form->state.mode = SetupMode::None;
    form->RadioUpdate->checked = true;
    Next();
    EXPECT_EQ(form->ActivePage(), kPageChoice);
    EXPECT_TRUE(form->RadioUpdate->checked);
    EXPECT_FALSE(form->PriorButton->visible);
}

TEST_F(PageFlowTest, ChoicePageLeadsToTheTaskPage) {
    Start();
    Next();
    // Nothing chosen: the wizard stays.
    form->RadioInstall->checked = false;
    Next();
    EXPECT_EQ(form->ActivePage(), kPageChoice);

    Click(form->RadioInstall);
    Next();
    EXPECT_EQ(form->state.mode, SetupMode::Install);
    EXPECT_EQ(form->ActivePage(), kPageInstall);
    EXPECT_TRUE(form->PriorButton->visible);
    Prior();
    EXPECT_EQ(form->ActivePage(), kPageChoice);
    EXPECT_FALSE(form->PriorButton->visible);

    // Uninstalling has no page with fields, so the choice leads straight to the confirmation.
    // Prior skips back over the same gap to the choice page and hides itself there, since it leads
    // no further back.
    Click(form->RadioUninstall);
    Next();
    EXPECT_EQ(form->state.mode, SetupMode::Uninstall);
    EXPECT_EQ(form->ActivePage(), kPageConfirm);
    EXPECT_TRUE(form->PriorButton->visible);
    Prior();
    EXPECT_EQ(form->ActivePage(), kPageChoice);
    EXPECT_FALSE(form->PriorButton->visible);

    Click(form->RadioUpdate);
    // This button belongs to the update page but is chosen while the choice page is still shown.
    // Next then combines it with RadioUpdate: the mode becomes UpdateFromInternet, and the update
    // page opens with the proxy box enabled and the file field disabled.
    Click(form->rbUpdateFromInet);
    Next();
    EXPECT_EQ(form->state.mode, SetupMode::UpdateFromInternet);
    EXPECT_EQ(form->ActivePage(), kPageUpdate);
    EXPECT_TRUE(form->PriorButton->visible);
    EXPECT_TRUE(form->cbUseProxy->enabled);
    EXPECT_FALSE(form->UpdateEdit->enabled);
}

TEST_F(PageFlowTest, UpdateWayDecidesModeAndEnabledFields) {
    Start();
    // The last two cases check neither radio button. The mode then stays as it was, even when it
    // is Uninstall, which is no way of updating at all.
    struct Case {
        bool fromFile, fromInet, proxy;
        SetupMode modeBefore, modeAfter;
    } cases[] = {
        {true, false, true, SetupMode::Install, SetupMode::UpdateFromFile},
        {false, true, false, SetupMode::Install, SetupMode::UpdateFromInternet},
        {false, true, true, SetupMode::UpdateFromFile, SetupMode::UpdateFromInternet},
        {false, false, true, SetupMode::Uninstall, SetupMode::Uninstall},
        {false, false, false, SetupMode::UpdateFromInternet, SetupMode::UpdateFromInternet},
    };
    for (const Case& c : cases) {
        form->state.mode = c.modeBefore;
        form->rbUpdateFromFile->checked = c.fromFile;
        form->rbUpdateFromInet->checked = c.fromInet;
        form->cbUseProxy->checked = c.proxy;
        form->UpdateFromClick();
        // The expected fields follow the resulting mode, not the radio buttons. In the last case
        // neither button is checked, yet the mode remains UpdateFromInternet, so cbUseProxy is
        // enabled while cbUseProxy being unchecked keeps the four proxy fields disabled.
        const bool file = c.modeAfter == SetupMode::UpdateFromFile, inet = c.modeAfter == SetupMode::UpdateFromInternet;
        EXPECT_EQ(form->state.mode, c.modeAfter);
        EXPECT_EQ(form->UpdateEdit->enabled, file);
        EXPECT_EQ(form->UpdateButton->enabled, file);
        EXPECT_EQ(form->cbUseProxy->enabled, inet);
        EXPECT_EQ(form->cbKeepAlive->enabled, inet);
        // The proxy fields need both conditions. With the internet way and no proxy box they are
        // disabled; with the box checked but the file way chosen they are disabled as well, as the
        // first case shows.
        for (Control* e : {form->edProxyAddr, form->edProxyPort, form->edUserName, form->edUserPassword})
            EXPECT_EQ(e->enabled, inet && c.proxy) << e->name;
        EXPECT_TRUE(form->cbSaveUpdPack->enabled);
    }
    // While the form fills itself, clicks have no effect.
    form->Initializing = true;
    // Mode and button now contradict each other on purpose: without the guard this click would
    // turn Install into UpdateFromFile, as the first case of the table did.
    form->state.mode = SetupMode::Install;
    form->rbUpdateFromFile->checked = true;
    form->UpdateFromClick();
    EXPECT_EQ(form->state.mode, SetupMode::Install);
}

TEST_F(PageFlowTest, UpdatePageChecksShowTheirBoxAndStay) {
    Start();
    const std::string existing = env.WriteFile("sets/update.inst");
    // The port cases sit on both sides of the limits: 65535 passes, 0 and 65536 are refused, and
    // 99999999999 does not fit in 32 bits, so it must end in a refusal and not in a wrapped
    // number. An address with a blank at its end is refused, not trimmed. Bad proxy fields matter
    // only while the proxy box is checked.
    struct Case {
        const char* what;
        SetupMode mode;
        std::string file;
        bool proxy;
        std::string addr, port;
        std::string box;  // empty: no box, the summary follows
    } cases[] = {
        {"no input file", SetupMode::UpdateFromFile, "", false, "", "",
         "Не обрано вхідний файл, що містить пакет оновлення.\n" + kX},
        {"file not found", SetupMode::UpdateFromFile, "/nowhere/x.inst", false, "", "",
         "Файл '/nowhere/x.inst' не знайдено\n" + kX},
        {"folder is no file", SetupMode::UpdateFromFile, env.Path("sets").string(), false, "", "",
         "Файл '" + env.Path("sets").string() + "' не знайдено\n" + kX},
        {"file ok", SetupMode::UpdateFromFile, existing, false, "", "", ""},
        {"proxy without port", SetupMode::UpdateFromInternet, "", true, "10.0.0.1", "",
         "Не зазначено параметри проксі-сервера.\n" + kX},
        {"proxy without address", SetupMode::UpdateFromInternet, "", true, "", "3128",
         "Не зазначено параметри проксі-сервера.\n" + kX},
        {"proxy complete", SetupMode::UpdateFromInternet, "", true, "10.0.0.1", "3128", ""},
        {"proxy by name", SetupMode::UpdateFromInternet, "", true, "proxy.example-net.ua", "8080", ""},
        {"proxy by IPv6 address", SetupMode::UpdateFromInternet, "", true, "[::1]", "65535", ""},
        // An address that could carry another scheme, a user or a path is
        // refused, and so is a port that names none.
        {"proxy with a scheme", SetupMode::UpdateFromInternet, "", true, "socks5://10.0.0.1", "3128",
         "Адреса проксі-сервера 'socks5://10.0.0.1' неправильна.\n" + kX},
        {"proxy with a user", SetupMode::UpdateFromInternet, "", true, "me@10.0.0.1", "3128",
         "Адреса проксі-сервера 'me@10.0.0.1' неправильна.\n" + kX},
        {"proxy with a blank", SetupMode::UpdateFromInternet, "", true, "10.0.0.1 ", "3128",
         "Адреса проксі-сервера '10.0.0.1 ' неправильна.\n" + kX},
        {"proxy with a path", SetupMode::UpdateFromInternet, "", true, "10.0.0.1/x", "3128",
         "Адреса проксі-сервера '10.0.0.1/x' неправильна.\n" + kX},
        {"proxy port 0", SetupMode::UpdateFromInternet, "", true, "10.0.0.1", "0",
         "Порт проксі-сервера '0' неправильний: потрібне число від 1 до 65535.\n" + kX},
        {"proxy port above 65535", SetupMode::UpdateFromInternet, "", true, "10.0.0.1", "65536",
         "Порт проксі-сервера '65536' неправильний: потрібне число від 1 до 65535.\n" + kX},
        {"proxy port beyond any number", SetupMode::UpdateFromInternet, "", true, "10.0.0.1", "99999999999",
         "Порт проксі-сервера '99999999999' неправильний: потрібне число від 1 до 65535.\n" + kX},
        {"proxy port not a number", SetupMode::UpdateFromInternet, "", true, "10.0.0.1", "31a",
         "Порт проксі-сервера '31a' неправильний: потрібне число від 1 до 65535.\n" + kX},
        {"bad proxy fields unused without the box", SetupMode::UpdateFromInternet, "", false, "a b", "0", ""},
        {"no proxy, empty fields", SetupMode::UpdateFromInternet, "", false, "", "", ""},
        {"install mode passes", SetupMode::Install, "", false, "", "", ""},
        {"no update way", SetupMode::Uninstall, "", false, "", "", "Не визначено спосіб оновлення Застосунок.\n" + kX},
        {"no mode", SetupMode::None, "", false, "", "", "Не визначено спосіб оновлення Застосунок.\n" + kX},
    };
    for (const Case& c : cases) {
        ui.boxes.clear();
        form->ShowPage(kPageUpdate);
        // The mode and the fields are filled after the page is shown, so that Next judges exactly
        // the values of the case, and nothing is left over from the case before.
        form->state.mode = c.mode;
        form->UpdateEdit->caption = c.file;
        form->cbUseProxy->checked = c.proxy;
        form->edProxyAddr->caption = c.addr;
        form->edProxyPort->caption = c.port;
        Next();
        if (c.box.empty()) {
            EXPECT_TRUE(ui.boxes.empty()) << c.what;
            EXPECT_EQ(form->ActivePage(), kPageConfirm) << c.what;
        } else {
            // An ASSERT, because the lines below read boxes[0]: with no box at all they would
            // reach into an empty vector instead of reporting which case failed.
            ASSERT_EQ(ui.boxes.size(), 1u) << c.what;
            EXPECT_EQ(ui.boxes[0].caption, "Попередження");
            EXPECT_EQ(ui.boxes[0].text, c.box) << c.what;
            EXPECT_EQ(ui.boxes[0].icon, MsgIcon::Error);
            EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::Ok);
            EXPECT_EQ(form->ActivePage(), kPageUpdate) << c.what;
        }
        // A refusal must not alter the mode. The user corrects the field and presses Next again,
        // and the same check has to apply to the second try.
        EXPECT_EQ(form->state.mode, c.mode) << c.what;
    }
}

// The task takes the proxy exactly as the page holds it, the password
// included; without the box or an address there is none.
TEST_F(PageFlowTest, TheTaskGetsTheProxyOfThePage) {
    Start();
    // BuildTaskInput is called directly, so the checks of the update page play no part; that is
    // how a checked box with an empty address can occur here at all. The port changes from the
    // text "3128" to the number 3128. User and password contain ":" and "@", which separate the
    // parts of a proxy URL, and have to arrive neither split nor escaped.
    struct Case {
        bool checked;
        std::string addr, port;
        std::optional<ProxySettings> proxy;
    } cases[] = {
        {true, "proxy.local", "3128", ProxySettings{"proxy.local", 3128, "user:1", "p@ss:word"}},
        {false, "proxy.local", "3128", std::nullopt},
        {true, "", "3128", std::nullopt},
    };
    for (const Case& c : cases) {
        form->cbUseProxy->checked = c.checked;
        form->edProxyAddr->caption = c.addr;
        form->edProxyPort->caption = c.port;
        // User and password are filled in for the cases without a proxy too, which shows that they
        // alone do not make one.
        form->edUserName->caption = "user:1";
        form->edUserPassword->caption = "p@ss:word";
        EXPECT_EQ(form->BuildTaskInput().proxy, c.proxy) << c.checked << " " << c.addr;
    }
}

TEST_F(PageFlowTest, ConfirmInstallAsksWhenAlreadyInstalled) {
    const std::string question =
        "Застосунок «Orvana» вже встановлена на комп'ютері !\nВстановленна версія астосунку може бути оновлена.\n"
        "           Продовжити встановлення застосунку ?";
    Start();
    form->state.mode = SetupMode::Install;
    MakeInstalled();
    form->ShowPage(kPageConfirm);
    ui.answers = {MsgResult::No};
    Next();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, question);
    EXPECT_EQ(ui.boxes[0].icon, MsgIcon::Question);
    EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::YesNo);
    EXPECT_TRUE(procs.calls.empty());
    // Answering No is not a step back to the confirmation: the wizard goes to the final page with
    // the failed verdict, without having called a procedure.
    EXPECT_EQ(form->ActivePage(), kPageFinal);
    EXPECT_EQ(form->verdictLabel->caption, "Застосунок «Orvana» не встановлено");

    // The same form and the same installed copy are used again and only the answer differs. The
    // list of calls is still empty at this point, so front() below is the first procedure that the
    // Yes brought about.
    form->ShowPage(kPageConfirm);
    ui.answers = {MsgResult::Yes};
    Next();
    EXPECT_EQ(form->ActivePage(), kPageProgress);
    EXPECT_EQ(procs.calls.front(), "InstallUpdate");
}

// Before an installation over an installed copy the question says what it
// will do: the version it finds, the one the set beside the wizard puts in
// its place (an older one named as such) and the tables it replaces after
// copying them.
TEST_F(PageFlowTest, TheReinstallQuestionNamesBothVersionsAndTheTablesItReplaces) {
    const std::string head =
        "Застосунок «Orvana» вже встановлена на комп'ютері !\nВстановленна версія астосунку може бути оновлена.\n"
        "Встановлена версія застосунку: 3.1.4.159\n";
    const std::string tail = "\n           Продовжити встановлення застосунку ?";
    struct Case {
        const char* version;  // of the set's main program
        bool tables;          // the set brings a table the database has
        std::string lines;
    } cases[] = {
        {"3.1.4.160", false, "Версія застосунку у пакеті встановлення: 3.1.4.160"},
        {"3.1.4.159", false, "Версія застосунку у пакеті встановлення: 3.1.4.159"},
        {"3.1.4.158", false, "Версія застосунку у пакеті встановлення: 3.1.4.158 (старіша за встановлену)"},
        {"2.9.9.999", true, ""},
    };
    Start();
    form->state.mode = SetupMode::Install;
    MakeInstalled();
    fs::copy_file(std::string(ORV_TEST_DATA) + "/pe/version_uk.exe", env.Path("installed/orvana.exe"),
                  fs::copy_options::overwrite_existing);
    form->state.dataDir = env.Path("data").string();
    form->state.backupDir = env.Path("backup").string();
    env.WriteFile("data/docs.dat", "user rows");
    // The case is taken by a reference that can be changed, because the text of the table case is
    // put together below, where the path of the backup folder can be built into it.
    for (Case& c : cases) {
        SCOPED_TRACE(c.version);
        if (c.tables)
            c.lines = "Версія застосунку у пакеті встановлення: 2.9.9.999 (старіша за встановлену)\n"
                      "Наявні таблиці бази даних (1) буде збережено у теці резервних копій '" +
                      env.Path("backup").string() + "' і замінено таблицями з пакету встановлення.";
        const std::string main = env.WriteFile("source/orvana.exe", "main");
        const std::string table = env.WriteFile("source/docs.dat", "empty");
        // The program in the set is just the text "main", so the version in the question can come
        // only from the key stored with the package. docs.dat is added for the last case alone; a
        // file of that name lies in the data folder, which makes the count in brackets 1.
        std::vector<PackageInput> packages = {{10, "orvana.exe", VersionKeyOf(c.version), main}};
        if (c.tables) packages.push_back({20, "docs.dat", VersionKeyOf("1.0.0.0"), table});
        WritePackageSet(PackageSetBesideWizard(ExePath()), packages);
        ui.boxes.clear();
        // No keeps the procedures from running, so the installed copy and the data stay as they
        // are and the next pass asks the same question about another set.
        ui.answers = {MsgResult::No};
        form->ShowPage(kPageConfirm);
        Next();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, head + c.lines + tail);
        EXPECT_TRUE(procs.calls.empty());
    }
}

TEST_F(PageFlowTest, ConfirmRunsTaskOrRefusesUpdateOfMissingInstall) {
    Start();
    // Install into an empty folder: no question.
    form->state.mode = SetupMode::Install;
    form->ShowPage(kPageConfirm);
    Next();
    EXPECT_TRUE(ui.boxes.empty());
    // The whole list is compared, not just its first entry: the form calls this one procedure and
    // leaves writing the record to others.
    EXPECT_EQ(procs.calls, (std::vector<std::string>{"InstallUpdate"}));

    // Update without an installed application: the box, then the failed verdict.
    procs.calls.clear();
    form->state.mode = SetupMode::UpdateFromInternet;
    form->ShowPage(kPageConfirm);
    Next();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Застосунок «Orvana» не встановлено на комп'ютері !");
    EXPECT_EQ(ui.boxes[0].icon, MsgIcon::Error);
    EXPECT_EQ(form->ActivePage(), kPageFinal);
    EXPECT_EQ(form->verdictLabel->caption, "Застосунок «Orvana» не оновлено");
    EXPECT_TRUE(procs.calls.empty());

    // Update of an installed application runs with the chosen file.
    MakeInstalled();
    // Showing the confirmation directly passes over the update page and its check of the file. The
    // name therefore reaches the procedure as it stands, whether or not there is a file behind it.
    form->state.mode = SetupMode::UpdateFromFile;
    form->UpdateEdit->caption = "/sets/u.inst";
    form->ShowPage(kPageConfirm);
    Next();
    EXPECT_EQ(procs.installFile, "/sets/u.inst");
    EXPECT_EQ(procs.installMode, SetupMode::UpdateFromFile);

    // Uninstall runs without a question.
    ui.boxes.clear();
    form->state.mode = SetupMode::Uninstall;
    form->ShowPage(kPageConfirm);
    Next();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(procs.calls.back(), "UninstallFromRecord");
}

TEST_F(PageFlowTest, PriorButtonByPageAndMode) {
    Start();
    // The rows fall into three groups: the pages with fields return to the choice, the
    // confirmation returns to the page its mode came from, and the other pages stay. Without a
    // mode the confirmation has no page to return to and stays too. The button is hidden where the
    // first two pages are shown afterwards.
    struct Case {
        int page;
        SetupMode mode;
        int pageAfter;
        bool priorVisible;
    } cases[] = {
        {kPageWelcome, SetupMode::Install, kPageWelcome, false},
        {kPageChoice, SetupMode::Install, kPageChoice, false},
        {kPageInstall, SetupMode::Install, kPageChoice, false},
        {kPageUpdate, SetupMode::UpdateFromFile, kPageChoice, false},
        {kPageConfirm, SetupMode::Install, kPageInstall, true},
        {kPageConfirm, SetupMode::UpdateFromFile, kPageUpdate, true},
        {kPageConfirm, SetupMode::UpdateFromInternet, kPageUpdate, true},
        {kPageConfirm, SetupMode::Uninstall, kPageChoice, false},
        {kPageConfirm, SetupMode::None, kPageConfirm, true},
        {kPageProgress, SetupMode::Install, kPageProgress, true},
        {kPageFinal, SetupMode::Install, kPageFinal, true},
    };
    for (const Case& c : cases) {
        form->ShowPage(c.page);
        // The button is made visible before each click, even on pages where a user would not see
        // it, so that a false afterwards is the work of this click and not a leftover.
        form->PriorButton->visible = true;
        form->state.mode = c.mode;
        form->PriorButtonClick();
        EXPECT_EQ(form->ActivePage(), c.pageAfter) << c.page << "/" << int(c.mode);
        EXPECT_EQ(form->PriorButton->visible, c.priorVisible) << c.page << "/" << int(c.mode);
    }
}

TEST_F(PageFlowTest, WholeInteractiveInstall) {
    Start();
    // The presses of Next lead from the welcome page to the choice, with Install chosen on to the
    // install page, and from there to the confirmation. The fourth press starts the task.
    Next();
    Click(form->RadioInstall);
    Next();
    Next();
    EXPECT_EQ(form->ActivePage(), kPageConfirm);
    Next();
    EXPECT_EQ(form->ActivePage(), kPageProgress);
    // The recording procedure returns at once, so the task has already ended when Next comes back
    // and the button can be checked without waiting.
    EXPECT_TRUE(form->NextButton->enabled);
    Next();
    EXPECT_EQ(form->ActivePage(), kPageFinal);
    EXPECT_EQ(form->verdictLabel->caption, "Застосунок «Orvana» встановлений на Вашому комп'ютері");
    EXPECT_FALSE(form->NextButton->visible);
    EXPECT_EQ(form->CancelButton->caption, "Вихід");
    Next();  // hidden there; a stray click does nothing
    EXPECT_EQ(form->ActivePage(), kPageFinal);
    ScriptedUi::Click(*form->CancelButton);
    EXPECT_TRUE(ui.closed);
    EXPECT_TRUE(form->Closed());
}

using FolderFieldTest = WizardTest;

TEST_F(FolderFieldTest, ValidationKeepsPreviousValueForEmptyOrUncreatableFolders) {
    Start();
    const std::string before = form->PathEdit->caption;
    // A plain file stands where a parent folder would be needed, so "blocker/sub" cannot be
    // created. This fails on any platform and whatever the rights of the user running the test,
    // unlike a folder made read-only.
    const std::string blocker = env.WriteFile("blocker");
    struct Case {
        std::string typed;
        bool accepted;
    } cases[] = {
        {"", false},
        {env.Path("home").string(), true},
        {blocker + "/sub", false},
    };
    for (const Case& c : cases) {
        // Field and state are both put back first, so each case begins from the same accepted
        // value and does not depend on what the one before it left.
        form->PathEdit->caption = form->state.appDir = before;
        ScriptedUi::Commit(*form->PathEdit, c.typed);
        EXPECT_EQ(form->PathEdit->caption, c.accepted ? c.typed : before) << c.typed;
        EXPECT_EQ(form->state.appDir, c.accepted ? c.typed : before) << c.typed;
    }
    EXPECT_TRUE(ui.boxes.empty()) << "invalid folders are not reported";
}

// What is typed into the fields is kept in the settings, the registry and
// the uninstall record, which another folder's wizard reads: "~" is the home
// folder and a relative name is taken from the current folder.
TEST_F(FolderFieldTest, ATypedFolderOrFileIsTakenAsAShellUserMeansIt) {
    Start();
    const fs::path current = fs::current_path();
    fs::create_directories(env.Path("work"));
    fs::current_path(env.Path("work"));
    const std::string home = env.Path("home").string();
    const std::string work = env.Path("work").string();
    // In the last pair "a/.." cancels out and the leading "./" and the separator at the end are
    // dropped, which leaves "Orvana" in the current folder.
    const std::pair<std::string, std::string> cases[] = {
        {"~/Orvana", Native(home + "/Orvana")},
        {"~", home},
        {"rel/Orvana", Native(work + "/rel/Orvana")},
        {"./a/../Orvana/", Native(work + "/Orvana")},
    };
    for (const auto& [typed, expected] : cases) {
        ScriptedUi::Commit(*form->PathEdit, typed);
        EXPECT_EQ(form->state.appDir, expected) << typed;
        ScriptedUi::Commit(*form->DataPathEdit, typed);
        EXPECT_EQ(form->state.dataDir, expected) << typed;
    }
    // The file is made before its name is typed, since the field puts back its old value when the
    // named file is missing.
    env.WriteFile("work/sets/b.inst", "set");
    ScriptedUi::Commit(*form->UpdateEdit, "sets/b.inst");
    EXPECT_EQ(form->UpdateEdit->caption, Native(work + "/sets/b.inst"));
    // The current folder belongs to the whole process, and Windows does not remove a folder that
    // is current, so it is put back before the environment is cleaned up. The checks above are
    // EXPECTs, which do not leave the function, so a failed one still gets here.
    fs::current_path(current);
}

TEST_F(FolderFieldTest, CreatableFolderIsAcceptedButOnlyItsParentsRemain) {
    Start();
    const fs::path typed = env.Path("new/parent/Orvana");
    ScriptedUi::Commit(*form->DataPathEdit, typed.string());
    EXPECT_EQ(form->state.dataDir, Native(typed.string()));
    // Accepting the folder shows that it could be created, yet the folder itself must not stay
    // behind after mere typing. What remains is "new/parent", the part that had to be there for
    // the attempt.
    EXPECT_FALSE(fs::exists(typed));
    EXPECT_TRUE(fs::is_directory(typed.parent_path()));
}

TEST_F(FolderFieldTest, BrowseShowsCurrentFolderAndTakesTheChoice) {
    Start();
    // An empty answer stands for a dialog the user cancelled. The dialog is recorded all the same,
    // so its text and starting folder can be checked.
    ui.folderAnswers = {std::nullopt};
    ScriptedUi::Click(*form->BrowseButton);
    ASSERT_EQ(ui.folderDialogs.size(), 1u);
    EXPECT_EQ(ui.folderDialogs[0].caption, "Оберіть теку.\nПоточна обрана тека: " + LocalAppDir());
    EXPECT_EQ(ui.folderDialogs[0].initial, LocalAppDir());
    EXPECT_EQ(form->state.appDir, LocalAppDir()) << "cancel changes nothing";

    // Folder dialogs answer with absolute folders of the platform.
    const std::string app = env.Path("app").string();
    const std::string db = env.Path("db").string();
    ui.folderAnswers = {app};
    ScriptedUi::Click(*form->BrowseButton);
    EXPECT_EQ(form->PathEdit->caption, app);
    EXPECT_EQ(form->state.appDir, app);
    EXPECT_EQ(form->state.backupDir, Native(app + "/Backup"));

    // With the field empty there is no current folder to name, so the second line of the dialog's
    // text is left out altogether.
    form->DataPathEdit->caption.clear();
    ui.folderAnswers = {db};
    ScriptedUi::Click(*form->DataBrowseButton);
    EXPECT_EQ(ui.folderDialogs.back().caption, "Оберіть теку.");
    EXPECT_EQ(form->state.dataDir, db);
    EXPECT_EQ(form->state.appDir, app);
}

TEST_F(FolderFieldTest, AllUsersSwapsTheDataFolderInBothFieldsAndBack) {
    Start();
    const std::string local = LocalAppDir();
    const std::string common = CommonAppDir();
    const std::string variable = CommonVariableDir();
    // The programs go to the shared programs' folder, the database and the
    // backups to the shared variable data's.
    Click(form->cbAllUsers);
    EXPECT_EQ(form->PathEdit->caption, common);
    EXPECT_EQ(form->state.appDir, common);
    EXPECT_EQ(form->state.dataDir, Native(variable + "/Data"));
    EXPECT_EQ(form->state.backupDir, Native(variable + "/Backup"));
    Click(form->cbAllUsers);
    EXPECT_EQ(form->state.appDir, local);
    EXPECT_EQ(form->DataPathEdit->caption, Native(local + "/Data"));
    EXPECT_EQ(form->state.backupDir, Native(local + "/Backup"));

    // A folder outside both stays as it is.
    ScriptedUi::Commit(*form->PathEdit, env.Path("home").string());
    Click(form->cbAllUsers);
    EXPECT_EQ(form->state.appDir, env.Path("home").string());
    // Each field is judged on its own: the typed application folder is neither of the two proposed
    // ones and stays, while the data folder still held the per-user default and is swapped.
    EXPECT_EQ(form->state.dataDir, Native(variable + "/Data"));
}

using UpdateFileTest = WizardTest;

TEST_F(UpdateFileTest, DialogStartsAtTheFileOrBesideTheWizard) {
    Start();
    ui.fileAnswers = {std::nullopt};
    ScriptedUi::Click(*form->UpdateButton);
    ASSERT_EQ(ui.fileDialogs.size(), 1u);
    EXPECT_EQ(ui.fileDialogs[0].caption, "Файл установки (*.inst)|*.inst|Все файлы (*.*)|*.*");
    // With nothing in the field the dialog starts at orvana.inst beside the wizard; once a file is
    // chosen, the next dialog starts at that file, as the last check shows.
    EXPECT_EQ(ui.fileDialogs[0].initial, (env.Path("wizard") / "orvana.inst").string());
    EXPECT_EQ(form->UpdateEdit->caption, "");

    const std::string chosen = env.WriteFile("sets/a.inst");
    ui.fileAnswers = {chosen};
    ScriptedUi::Click(*form->UpdateButton);
    EXPECT_EQ(form->UpdateEdit->caption, chosen);
    ScriptedUi::Click(*form->UpdateButton);
    EXPECT_EQ(ui.fileDialogs.back().initial, chosen);
}

TEST_F(UpdateFileTest, ValidationPutsBackTheNameOfAMissingFile) {
    Start();
    const std::string good = Native(env.WriteFile("sets/a.inst"));
    ScriptedUi::Commit(*form->UpdateEdit, good);
    EXPECT_EQ(form->UpdateEdit->caption, good);
    ScriptedUi::Commit(*form->UpdateEdit, "/missing.inst");
    EXPECT_EQ(form->UpdateEdit->caption, good);
    ScriptedUi::Commit(*form->UpdateEdit, env.Path("sets").string());
    EXPECT_EQ(form->UpdateEdit->caption, good) << "a folder is not a package-set file";
    // An empty name is accepted here, unlike in the folder fields, which put back their old value.
    // Whether a file is needed depends on the way of updating and is checked when the user leaves
    // the page.
    ScriptedUi::Commit(*form->UpdateEdit, "");
    EXPECT_EQ(form->UpdateEdit->caption, "");
    EXPECT_TRUE(ui.boxes.empty());
}

using AutoRunTest = WizardTest;

TEST_F(AutoRunTest, CommandLineModesRunWithoutQuestions) {
    struct Case {
        SetupMode mode;
        bool fileChosenBefore;  // rbUpdateFromFile as the settings left it
        bool startedByReplacement;
        std::string param;
        SetupMode modeRun;
        std::string call;
        std::string file;
    } cases[] = {
        {SetupMode::Uninstall, false, false, "", SetupMode::Uninstall, "UninstallFromRecord", ""},
        // "/update" alone goes to the server, whatever file an earlier
        // update left in the settings.
        {SetupMode::UpdateFromInternet, false, false, "", SetupMode::UpdateFromInternet, "InstallUpdate", ""},
        {SetupMode::UpdateFromInternet, true, false, "", SetupMode::UpdateFromInternet, "InstallUpdate", ""},
        // A newer wizard that takes over an update goes on from its file.
        {SetupMode::UpdateFromInternet, true, true, "", SetupMode::UpdateFromFile, "InstallUpdate", "remembered.inst"},
        {SetupMode::UpdateFromInternet, false, true, "", SetupMode::UpdateFromInternet, "InstallUpdate", ""},
        {SetupMode::UpdateFromFile, false, false, "given.inst", SetupMode::UpdateFromFile, "InstallUpdate",
         "given.inst"},
    };
    // The uninstall finds its record beside the wizard; the updates find
    // the installed copy in the folder the wizard proposes.
    env.WriteFile("wizard/orvsetup.uninst");
    env.WriteFile(fs::relative(fs::path(LocalAppDir()) / "orvana.exe", env.Root()).string());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + (c.fileChosenBefore ? " file chosen" : "") +
                     (c.startedByReplacement ? " replaced" : ""));
        // The old form goes before the run's choice is changed, so its closing work still sees the
        // values it was started with.
        form.reset();
        procs.calls.clear();
        ui.boxes.clear();
        run.mode = c.mode;
        run.automatic = true;
        run.startedByReplacement = c.startedByReplacement;
        run.packageFile = c.param;
        Create();
        // These fields are filled between Create and FormShow, where values restored from the
        // settings would already be in place. The initialisation run by RunPosted reads them, so
        // filling them later would come too late for the automatic start.
        form->rbUpdateFromFile->checked = c.fileChosenBefore;
        form->UpdateEdit->caption = "remembered.inst";
        form->FormShow();
        ui.RunPosted();
        EXPECT_EQ(form->state.mode, c.modeRun);
        ASSERT_FALSE(procs.calls.empty()) << int(c.mode);
        EXPECT_EQ(procs.calls.front(), c.call);
        if (c.call == "InstallUpdate") {
            // The field held "remembered.inst" in all the cases, yet an update from the server
            // must arrive with an empty file name. The name gets through only where the mode
            // became UpdateFromFile after a replacement; a file from the command line takes
            // precedence over it.
            EXPECT_EQ(procs.installFile, c.file);
        }
        EXPECT_EQ(form->ActivePage(), kPageProgress);
        EXPECT_TRUE(ui.boxes.empty());
    }
}

// An update from the command line of a copy that is not there says so as
// the window does, fails, and writes nothing: not even the folder of the
// installation's lock.
TEST_F(AutoRunTest, AnUpdateWithNothingInstalledIsRefusedBeforeAnythingIsWritten) {
    const std::string set = env.WriteFile("sets/update.inst");
    // The two passes are the two ways of updating: a name selects the update from a file, the
    // empty string the one from the server. The file exists, so the refusal can only be due to the
    // missing installation.
    for (const std::string& file : {set, std::string()}) {
        SCOPED_TRACE(file);
        form.reset();
        procs.calls.clear();
        run.mode = file.empty() ? SetupMode::UpdateFromInternet : SetupMode::UpdateFromFile;
        run.automatic = true;
        run.packageFile = file;
        Start();
        EXPECT_TRUE(procs.calls.empty());
        // The message goes to the protocol instead of a box, since nobody may be there to close a
        // box in an automatic run. The comparison with a single line also shows that no task wrote
        // anything before or after it.
        EXPECT_EQ(form->ProtocolMemo->lines, std::vector<std::string>{"Застосунок «Orvana» не встановлено на комп'ютері !"});
        EXPECT_EQ(form->Outcome(), ExitCode::Failed);
        EXPECT_FALSE(fs::exists(LocalAppDir()));
        EXPECT_TRUE(ui.boxes.empty());
    }
}

TEST_F(AutoRunTest, WizardClosedBeforeTheStartArrivesRunsNoTask) {
    run.mode = SetupMode::Uninstall;
    run.automatic = true;
    Create();
    form->FormShow();
    ASSERT_EQ(ui.posted.size(), 1u);
    // RunPosted would also run what the initialisation posts, and the task would be over before
    // the window could be closed. The message is therefore taken out and run by hand. It is moved
    // out and the queue cleared first, because the call adds the automatic start to that same
    // queue.
    auto init = std::move(ui.posted.front());
    ui.posted.clear();
    init();
    ASSERT_EQ(ui.posted.size(), 1u) << "the automatic start is posted";
    ScriptedUi::Click(*form->CancelButton);
    ASSERT_TRUE(ui.closed);
    // The start that was already posted now reaches a closed form and has to do nothing: no
    // procedure is called and the page does not change.
    ui.RunPosted();
    EXPECT_TRUE(procs.calls.empty());
    EXPECT_EQ(form->ActivePage(), kPageWelcome);
}

using ClosingTest = WizardTest;

TEST_F(ClosingTest, SettingsAreWrittenOnlyAfterASuccessfulInstallOrUpdate) {
    struct Case {
        SetupMode mode;
        bool succeeded, written;
    } cases[] = {
        {SetupMode::Install, true, true},
        {SetupMode::UpdateFromFile, true, true},
        {SetupMode::UpdateFromInternet, true, true},
        {SetupMode::Install, false, false},
        {SetupMode::Uninstall, true, false},
        {SetupMode::None, false, false},
    };
    for (const Case& c : cases) {
        form.reset();
        ui.closed = false;
        // The name holds both the mode and the result, so that the successful and the failed
        // installation get separate folders. In a shared one, the Orvana.ini of the first would
        // still be there when the second is checked.
        const fs::path appDir = env.Path("app" + std::to_string(int(c.mode)) + (c.succeeded ? "ok" : "failed"));
        fs::create_directories(appDir);
        Start();
        // Set after Start, because the initialisation puts its own proposal into appDir. The
        // settings file is looked for in this folder at the end.
        form->state.appDir = appDir.string();
        form->state.mode = c.mode;
        RunTaskEnding(c.succeeded);
        EXPECT_EQ(form->Task.TaskSucceeded(), c.succeeded);
        ScriptedUi::Click(*form->CancelButton);
        EXPECT_TRUE(ui.closed);
        EXPECT_EQ(fs::exists(appDir / "Orvana.ini"), c.written) << int(c.mode) << c.succeeded;
    }
}

// The helper starts the new wizard with "/update"; an unattended run's
// "/quiet" and log go with it, a run from the pages hands nothing on.
TEST_F(ClosingTest, PendingReplacementsGoToTheHelperWhenBothFilesExist) {
    const std::string target = env.WriteFile("app/orvana.exe");
    const std::string temp = env.WriteFile("tmp/orvana.exe.new");
    // The file name contains blanks: in the expected list "/log=" and the whole path are one
    // argument, with no quotes added.
    const std::string log = env.Path("home/update log.txt").string();
    const struct {
        bool quiet;
        std::string logFile;
        std::vector<std::string> helper;
    } cases[] = {
        {false, "", {temp, target}},
        {true, "", {temp, target, "/quiet"}},
        {true, log, {temp, target, "/quiet", "/log=" + log}},
        {false, log, {temp, target, "/log=" + log}},
    };
    for (const auto& c : cases) {
        procs.helperStarts.clear();
        run.quiet = c.quiet;
        run.logFile = c.logFile;
        Create();
        Start();
        // Of the three pairs only the first has both files: the second lacks the new file, the
        // third the one to be replaced. Had either been passed on, the helper's list below would
        // be longer.
        form->Task.PendingReplacements = {
            {target, temp}, {target, env.Path("tmp/gone").string()}, {env.Path("app/gone").string(), temp}};
        // Destroying the form starts the helper. A pending pair names the target first, but the
        // helper gets the new file first and then the file it replaces.
        form.reset();
        ASSERT_EQ(procs.helperStarts.size(), 1u);
        EXPECT_EQ(procs.helperStarts[0], c.helper);
    }
}

// A newer file that the helper was never started for is never put in place:
// the wizard says so as it closes, in the protocol and, in the window, in a
// box, and a task from the command line ends with 1 although it succeeded.
TEST_F(ClosingTest, AReplacementWhoseHelperCannotStartFailsTheRun) {
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "from the command line" : "in the window");
        form.reset();
        // The interface and the procedures are replaced by fresh ones, so that boxes and helper
        // starts counted below belong to this pass. The reset of the form comes first, since its
        // closing work still uses the old ones.
        ui = ScriptedUi{};
        procs = FakeProcedures{};
        procs.helperStartFails = true;
        // An update from the command line needs an installed copy in the
        // folder the wizard proposes.
        env.WriteFile(fs::relative(fs::path(LocalAppDir()) / "orvana.exe", env.Root()).string());
        const std::string target = env.WriteFile("app/orvana.exe");
        const std::string temp = env.WriteFile("tmp/orvana.exe.new");
        // The task reports success and hands over one replacement, so the failure arises only
        // afterwards, when the wizard closes and the helper does not start.
        procs.install = [&](TaskContext&, const TaskInput&) {
            TaskResult result = FakeProcedures::Outcome(true);
            result.replacements = {{target, temp}};
            return result;
        };
        run = RunChoice{};
        run.automatic = automatic;
        run.mode = SetupMode::UpdateFromFile;
        run.packageFile = env.WriteFile("sets/update.inst");
        Start();
        // An automatic run has already done its task when Start returns. In the window nobody has
        // pressed anything yet, so the test sets the mode and runs the task itself.
        if (!automatic) {
            form->state.mode = SetupMode::UpdateFromFile;
            form->RunTask();
        }
        ASSERT_TRUE(form->Task.TaskSucceeded());
        // Closed and not destroyed, because the protocol and the outcome are read from the form
        // afterwards.
        form->Close();
        const std::string text = "Неможливо запустити заміну файлу '" + target +
                                 "' його новою версією: нову версію залишено у '" + temp + "'. Повторіть оновлення";
        const std::vector<std::string>& lines = form->ProtocolMemo->lines;
        EXPECT_NE(std::find(lines.begin(), lines.end(), text), lines.end()) << ::testing::PrintToString(lines);
        EXPECT_EQ(procs.helperStarts, (std::vector<std::vector<std::string>>{{temp, target}}));
        // The same failure ends differently: the command line has only the exit code to learn it
        // from, while in the window the box tells the user and the outcome stays Done.
        EXPECT_EQ(form->Outcome(), automatic ? ExitCode::Failed : ExitCode::Done);
        if (automatic) {
            EXPECT_TRUE(ui.boxes.empty());
        } else {
            ASSERT_FALSE(ui.boxes.empty());
            EXPECT_EQ(ui.boxes.back().text, text);
        }
        // The destruction tries no second start.
        form.reset();
        EXPECT_EQ(procs.helperStarts.size(), 1u);
    }
}

TEST_F(ClosingTest, WizardRemovesItselfOnlyAfterAnUninstallThatRan) {
    // Chosen but never run: nothing is removed.
    Start();
    // The answer that would lead to the removal is given, so the empty lists below show that a
    // chosen mode is not enough: the uninstall must have run.
    procs.runFromAppDir = true;
    form->state.mode = SetupMode::Uninstall;
    form.reset();
    EXPECT_TRUE(procs.helperStarts.empty());
    EXPECT_TRUE(procs.calls.empty());

    // Ran but failed or was cancelled: the wizard stays for another try.
    procs.uninstall = [](TaskContext&, const std::string&) { return FakeProcedures::Outcome(false); };
    Start();
    procs.runFromAppDir = true;
    form->state.mode = SetupMode::Uninstall;
    form->RunTask();
    // A failed uninstall still counts as one that ran, so this flag alone does not decide the
    // removal; the result has to be a success as well.
    EXPECT_TRUE(form->Task.UninstallRan());
    form.reset();
    EXPECT_TRUE(procs.helperStarts.empty());
    EXPECT_EQ(procs.calls.back(), "UninstallFromRecord");

    // Run from inside AppDir: the wizard's own file goes to the helper, then the folder removal.
    procs.uninstall = [](TaskContext&, const std::string&) { return FakeProcedures::Outcome(true); };
    // runFromAppDir is still true from the section above, and this time the uninstall succeeds, so
    // both conditions for moving the wizard's own file are met.
    Start();
    form->state.mode = SetupMode::Uninstall;
    form->RunTask();
    EXPECT_TRUE(form->Task.UninstallRan());
    // Copied now, because the state goes with the form and the folder is needed for the comparison
    // after the reset.
    const std::string appDir = form->state.appDir;
    form.reset();
    ASSERT_EQ(procs.helperStarts.size(), 1u);
    // The file is moved out of the folder first, so that the folder can go.
    EXPECT_EQ(procs.helperStarts[0], (std::vector<std::string>{ExePath() + ".aside"}));
    // An ASSERT guards the index below: size() is unsigned, so with fewer than two calls size() -
    // 2 would wrap to a huge number.
    ASSERT_GE(procs.calls.size(), 2u);
    EXPECT_EQ(procs.calls[procs.calls.size() - 2], "SetAsideRunningFile");
    EXPECT_EQ(procs.calls.back(), "RemoveAppFolder");
    EXPECT_EQ(procs.removedAppFolder, appDir);

    // Not run from AppDir: no helper, the empty folders still go.
    procs = FakeProcedures{};
    // The fresh procedures answer that the wizard does not run from the application's folder,
    // which is their default. They also begin with empty lists, so the missing helper start below
    // is not hidden by the earlier one.
    procs.uninstall = [](TaskContext&, const std::string&) { return FakeProcedures::Outcome(true); };
    Start();
    form->state.mode = SetupMode::Uninstall;
    form->RunTask();
    form.reset();
    EXPECT_TRUE(procs.helperStarts.empty());
    EXPECT_EQ(procs.calls.back(), "RemoveAppFolder");
}

}  // namespace
}  // namespace orv::test
