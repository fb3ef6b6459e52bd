#include "database/TestPass.h"

#include <filesystem>

#include "database/TableChecker.h"
#include "platform/FileSystem.h"
#include "platform/Library.h"
#include "task/PackageKind.h"
#include "util/Cp1251.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"
#include "util/WizardNames.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// Said after a table whose field type change changed values (the copy as it
// was before is kept), or would have changed them with no copy to keep.
constexpr const char* kConversionKept =
    "Під час зміни типу поля таблиці бази даних '%s' змінено значень: %d. Копію таблиці до зміни збережено у файлі "
    "'%s'";
constexpr const char* kConversionRefused =
    "Зміна типу поля таблиці бази даних '%s' змінила б значень: %d. Без резервної копії структуру таблиці не змінено";

// The backup folder goes once the pass is over and nothing else is in it
// but the lock file the application's engine may leave there.
void TidyBackupFolder(const std::string& folder) {
    if (folder.empty() || !DirectoryExists(folder)) return;
    std::error_code ec;
    fs::remove(platform::Utf8Path(folder) / kTableLockFileName, ec);
    if (fs::is_empty(platform::Utf8Path(folder), ec)) fs::remove(platform::Utf8Path(folder), ec);
}

}  // namespace

std::vector<std::string> TestDatabaseTables(const std::vector<std::string>& tableFiles,
                                            const std::string& descriptionPath, const TaskInput& input,
                                            TaskContext& context) {
    std::vector<std::string> failed;
    if (!FileExists(descriptionPath)) return failed;
    context.AddProtocol(kProtocolSeparator);
    context.AddProtocol("Тестування таблиць бази даних:");
    try {
        TableChecker checker("UA");
        checker.SetDescriptionFile(descriptionPath);
        checker.SetDatabaseFolder(input.folders.data);
        checker.BackupFolder = input.folders.backup;
        // A description that does not load is not reported here: each table
        // then fails with the checker's own text.
        (void)checker.LoadDescription();

        const auto count = static_cast<std::int64_t>(tableFiles.size());
        context.ProgressWorkBegin(count);
        context.ShowTransferProgress(count > 0);
        std::int64_t done = 0;
        for (const std::string& file : tableFiles) {
            context.ProgressPackage(
                Format("Створення індексного файлу: '%s'", {platform::PathText(platform::Utf8Path(file).filename())}));
            context.AddProtocolFmt("Таблиця бази даних : '%s'", {file});
            if (const Result<std::string> checked = checker.CheckTable(file, Repair::Yes); !checked) {
                failed.push_back(file);
                context.AddProtocol(kError, Append::Yes);
                context.AddProtocol(checked.error().message);
            } else {
                context.AddProtocol(kOk, Append::Yes);
            }
            if (const std::int64_t changed = checker.ChangedValues(); changed > 0) {
                context.AddProtocol(checker.KeptCopy().empty()
                                        ? Format(kConversionRefused, {file, changed})
                                        : Format(kConversionKept, {file, changed, checker.KeptCopy()}));
            }
            context.ProgressWork(++done);
        }
    } catch (...) {
        TidyBackupFolder(input.folders.backup);
        throw;
    }
    TidyBackupFolder(input.folders.backup);
    return failed;
}

Result<void> RunPatchLibrary(const std::string& libraryFolder, const std::string& dataDir, int oldBuild, int newBuild) {
    const fs::path path = platform::Utf8Path(FileInFolderIgnoringCase(libraryFolder, kPatchLibraryName));
    if (!FileExists(platform::PathText(path))) return Fail(Format("no patch library %s", {platform::PathText(path)}));
    const auto library = platform::Library::Load(path);
    if (!library) return Fail(Format("the patch library %s does not load", {platform::PathText(path)}));
    const auto patch = reinterpret_cast<PatchDatabaseFunction>(library->Symbol(kPatchExportName));
    if (!patch)
        return Fail(Format("the patch library %s has no export %s", {platform::PathText(path), kPatchExportName}));
    // This platform has no module handle of the wizard to hand over; the
    // library gets none and must not rely on it.
    const std::string folder = Utf8ToCp1251(dataDir);
    if (patch(nullptr, oldBuild, newBuild, folder.c_str()) == 0)
        return Fail(Format("the patch library %s reported failure", {platform::PathText(path)}));
    return {};
}

}  // namespace orv
