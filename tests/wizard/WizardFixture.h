#pragma once
// A wizard form on a scripted Ui with fake procedures, in a temp environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedUi.h"
#include "engine/Procedures.h"
#include "wizard/FormORVSetup.h"

namespace orv::test {

// Procedures that record what the form asks of them.
struct FakeProcedures : Procedures {
    // Behaviour of the install/update run; the default reports success.
    std::function<bool(TaskHost&, const std::string&, InstallFlag)> install;
    std::function<void(TaskHost&, const std::string&)> uninstall;

    std::vector<std::string> calls;  // names of the procedures called, in order
    std::string installFile;
    std::optional<InstallFlag> installFlag;
    std::string recordPath;
    std::vector<std::vector<std::string>> helperStarts;
    std::string removedAppFolder;

    bool makerKey = false;
    std::optional<std::vector<std::string>> folderKeys;
    bool runFromAppDir = false;

    bool InstallUpdate(TaskHost& host, const std::string& file, InstallFlag flag) override {
        calls.push_back("InstallUpdate");
        installFile = file;
        installFlag = flag;
        return install ? install(host, file, flag) : true;
    }
    void WriteUninstallRecord(TaskHost&) override { calls.push_back("WriteUninstallRecord"); }
    void RemoveInstalledItems(TaskHost&) override { calls.push_back("RemoveInstalledItems"); }
    void UninstallFromRecord(TaskHost& host, const std::string& record) override {
        calls.push_back("UninstallFromRecord");
        recordPath = record;
        if (uninstall) uninstall(host, record);
    }
    bool IsRunFromAppDir(const std::string&) override { return runFromAppDir; }
    void RemoveAppFolder(const std::string& appDir) override {
        calls.push_back("RemoveAppFolder");
        removedAppFolder = appDir;
    }
    bool StartSelfReplacement(const std::vector<std::string>& paths) override {
        helperStarts.push_back(paths);
        return true;
    }
    bool CanWriteMakerKey() override { return makerKey; }
    std::optional<std::vector<std::string>> ReadProductFolderKeys() override { return folderKeys; }
};

class WizardTest : public ::testing::Test {
protected:
    WizardEnvironment env;
    ScriptedUi ui;
    FakeProcedures procs;
    std::unique_ptr<TfrmORVSetup> form;

    // The wizard's own file lives in a folder of its own.
    std::string ExePath() const { return (env.Path("wizard") / "orvsetup").string(); }
    std::string LocalAppDir() const { return (env.Path("data") / "Kelmar/Orvana").string(); }

    TfrmORVSetup& Create() {
        std::filesystem::create_directories(env.Path("wizard"));
        form = std::make_unique<TfrmORVSetup>(ui, &procs, ExePath());
        return *form;
    }
    // Created, shown and initialised as the message loop would do it.
    TfrmORVSetup& Start() {
        if (!form) Create();
        form->FormShow();
        ui.RunPosted();
        return *form;
    }
    void Click(Control* c) { ScriptedUi::Click(*c, form->Controls()); }
    void Next() { ScriptedUi::Click(*form->NextButton); }
    void Prior() { ScriptedUi::Click(*form->PriorButton); }
    void MakeInstalled() { env.WriteFile("installed/orvana.exe"); form->AppDir = env.Path("installed").string(); }
};

}  // namespace orv::test
