#include "main/Services.h"

#include "database/TestPass.h"
#include "engine/ContentPackets.h"
#include "engine/InstallUpdate.h"
#include "uninstall/SelfReplacement.h"
#include "uninstall/Uninstall.h"
#include "uninstall/UninstallRecord.h"
#include "util/ProductKeys.h"

namespace orv {

TaskResult RealServices::InstallUpdate(const TaskInput& input, TaskContext& context) {
    InstallCalls calls;
    calls.processContentPacket = ProcessContentPacket;
    calls.testDatabaseTables = TestDatabaseTables;
    calls.runPatchLibrary = RunPatchLibrary;
    calls.writeUninstallRecord = [this](const TaskInput& in, const std::vector<TSetupProtocol>& placed) {
        if (in.mode == SetupMode::Install) WriteUninstallRecord(in, placed);
    };
    calls.removePlacedItems = [this](const TaskInput& in, TaskContext& ctx, const std::vector<TSetupProtocol>& items) {
        RollBack(in, ctx, items);
    };
    // A build setting, so that no file or environment beside the wizard can
    // change which sets it trusts.
    calls.publicKey = ORVSETUP_PUBLIC_KEY;
    return orv::InstallUpdate(input, context, calls);
}

void RealServices::WriteUninstallRecord(const TaskInput& input, const std::vector<TSetupProtocol>& placed) {
    orv::WriteUninstallRecord(placed, input.folders.app, UninstallRecordName(input.wizardPath), input.wizardVersion);
}

TaskResult RealServices::UninstallFromRecord(const TaskInput& input, TaskContext& context,
                                             const std::string& recordPath) {
    return orv::UninstallFromRecord(input, context, recordPath);
}

void RealServices::RollBack(const TaskInput& input, TaskContext& context, const std::vector<TSetupProtocol>& placed) {
    RemoveInstalledItems(input, context, placed, RemovalKind::RollBack);
}

bool RealServices::CanWriteMakerKey() { return orv::CanWriteMakerKey(kProductOrvana); }

std::optional<std::vector<std::string>> RealServices::ReadProductFolderKeys() {
    return orv::ReadProductFolderKeys(kProductOrvana);
}

bool RealServices::IsRunFromAppDir(const std::string& appDir, const std::string& wizardPath) {
    return orv::IsRunFromAppDir(appDir, wizardPath);
}

void RealServices::RemoveAppFolder(const std::string& appDir) { orv::RemoveAppFolder(appDir); }

bool RealServices::StartSelfReplacement(const std::vector<std::string>& paths) {
    return orv::StartSelfReplacement(paths);
}

}  // namespace orv
