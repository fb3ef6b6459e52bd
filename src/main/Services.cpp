#include "main/Services.h"

#include "database/TestPass.h"
#include "engine/ContentPackets.h"
#include "engine/InstallUpdate.h"
#include "uninstall/SelfReplacement.h"
#include "uninstall/Uninstall.h"
#include "uninstall/UninstallRecord.h"
#include "platform/FileSystem.h"
#include "util/ProductKeys.h"
#include "util/StringUtils.h"

#include <stdexcept>

namespace orv {

namespace {

const char* const kNoRecordToAddTo =
    "Відсутній файл з даними для вилучення застосунку %s '%s': без нього оновлені файли не можна було б "
    "вилучити, тому оновлення скасовано";

}  // namespace

TaskResult RealServices::InstallUpdate(const TaskInput& input, TaskContext& context) {
    InstallCalls calls;
    calls.processContentPacket = ProcessContentPacket;
    calls.testDatabaseTables = TestDatabaseTables;
    calls.runPatchLibrary = RunPatchLibrary;
    calls.writeUninstallRecord = [this](const TaskInput& in, const std::vector<PlacedItem>& placed) {
        // An installation writes its record; an update adds what it placed
        // to the record of the installation it updates. Without a record
        // no uninstall would ever find what the update placed, so the
        // update fails and is undone.
        if (in.mode == SetupMode::Install)
            WriteUninstallRecord(in, placed);
        else if (!AppendToUninstallRecord(in, placed))
            throw std::runtime_error(
                Format(kNoRecordToAddTo,
                       {kProductTitle, platform::PathText(platform::Utf8Path(in.folders.app) /
                                                          platform::Utf8Path(UninstallRecordName(in.wizardPath)))}));
    };
    calls.removePlacedItems = [this](const TaskInput& in, TaskContext& ctx, const std::vector<PlacedItem>& items) {
        RollBack(in, ctx, items);
    };
    calls.listInstalledProgram = true;
    // A build setting, so that no file or environment beside the wizard can
    // change which sets it trusts.
    calls.publicKey = ORVSETUP_PUBLIC_KEY;
    return orv::InstallUpdate(input, context, calls);
}

void RealServices::WriteUninstallRecord(const TaskInput& input, const std::vector<PlacedItem>& placed) {
    // The record names the installation's folders, so that the uninstall
    // acts on them whatever folders a later wizard proposes.
    std::vector<PlacedItem> items = placed;
    if (!items.empty())
        for (PlacedItem& folder : InstallationFolderItems(input.folders)) items.push_back(std::move(folder));
    orv::WriteUninstallRecord(items, input.folders.app, UninstallRecordName(input.wizardPath), input.wizardVersion);
}

bool RealServices::AppendToUninstallRecord(const TaskInput& input, const std::vector<PlacedItem>& placed) {
    return orv::AppendToUninstallRecord(placed, input.folders.app, UninstallRecordName(input.wizardPath),
                                        input.wizardVersion);
}

TaskResult RealServices::UninstallFromRecord(const TaskInput& input, TaskContext& context,
                                             const std::string& recordPath) {
    return orv::UninstallFromRecord(input, context, recordPath);
}

std::optional<std::vector<PlacedItem>> RealServices::RecordedItems(const std::string& recordPath,
                                                                   TaskContext& context) {
    Result<RecordReading> read = ReadUninstallRecord(recordPath, context);
    if (!read || !read->complete) return std::nullopt;
    return std::move(read->items);
}

void RealServices::RollBack(const TaskInput& input, TaskContext& context, const std::vector<PlacedItem>& placed) {
    RemoveInstalledItems(input, context, placed, RemovalKind::RollBack);
}

// Only a user without rights installs for that user alone. A machine store
// that another program holds, or that is damaged, does not make an
// administrator such a user: the installation stays one for all users, and
// its step that writes the machine's values fails with the store's own
// message instead of quietly going elsewhere.
bool RealServices::CanWriteMakerKey() {
    return orv::CanWriteMakerKey(kProductOrvana) != MakerKeyAccess::NotPermitted;
}

std::optional<std::vector<std::string>> RealServices::ReadProductFolderKeys() {
    return orv::ReadProductFolderKeys(kProductOrvana);
}

bool RealServices::IsRunFromAppDir(const std::string& appDir, const std::string& wizardPath) {
    return orv::IsRunFromAppDir(appDir, wizardPath);
}

std::string RealServices::SetAsideRunningFile(const std::string& path) {
    return orv::SetAsideRunningFile(path);
}

void RealServices::RemoveAppFolder(const std::string& appDir, const std::vector<std::string>& madeParents) {
    orv::RemoveAppFolder(appDir, madeParents);
}

bool RealServices::StartSelfReplacement(const std::vector<std::string>& paths) {
    return orv::StartSelfReplacement(paths);
}

}  // namespace orv
