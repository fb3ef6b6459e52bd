#pragma once
// A wizard form on a scripted Ui with fake procedures, in a temp environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeProcedures.h"
#include "ScriptedUi.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "wizard/FormORVSetup.h"

namespace orv::test {

class WizardTest : public ::testing::Test {
protected:
    WizardEnvironment env;
    ScriptedUi ui;
    FakeProcedures procs;
    // How the run was asked for; read when the form is created.
    RunChoice run;
    std::unique_ptr<TfrmORVSetup> form;

    // The wizard's own file lives in a folder of its own.
    std::string ExePath() const { return (env.Path("wizard") / "orvsetup").string(); }
    // The folders the wizard proposes for one user and for all users.
    std::string LocalAppDir() const { return platform::PathText(platform::DataHome() / "Kelmar" / "Orvana"); }
    std::string CommonAppDir() const { return platform::PathText(platform::CommonDataDir() / "Kelmar" / "Orvana"); }
    // Where all users' database and backups go: apart from the programs
    // below /var/opt, in the same folder on Windows.
    std::string CommonVariableDir() const {
        return platform::PathText(platform::CommonVariableDataDir() / "Kelmar" / "Orvana");
    }

    TfrmORVSetup& Create() {
        std::filesystem::create_directories(env.Path("wizard"));
        form = std::make_unique<TfrmORVSetup>(ui, procs.Services(), run, ExePath());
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
    // Runs the chosen task through the fakes, which end it as asked.
    void RunTaskEnding(bool succeeded) {
        procs.install = [succeeded](TaskContext&, const TaskInput&) { return FakeProcedures::Outcome(succeeded); };
        procs.uninstall = [succeeded](TaskContext&, const std::string&) { return FakeProcedures::Outcome(succeeded); };
        form->RunTask();
    }
    void MakeInstalled() {
        env.WriteFile("installed/orvana.exe");
        form->state.appDir = env.Path("installed").string();
    }
};

}  // namespace orv::test
