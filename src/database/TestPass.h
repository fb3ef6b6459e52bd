#pragma once
// The database pass at the end of an installation or update: every listed
// table is checked against the structure description and repaired, one
// protocol line each; and the one run of a delivered patch library.
#include <string>
#include <vector>

#include "task/Task.h"
#include "util/Result.h"

namespace orv {

inline constexpr const char* kPatchExportName = "patchdatabase";

// The export of the patch library: the wizard's module, the build of the
// application before and after the update, and the database folder in code
// page 1251. A result other than 0 means the database was patched.
using PatchDatabaseFunction = unsigned char (*)(void* module, int oldBuild, int newBuild, const char* dataDir);

// Checks and repairs the tables of tableFiles (full paths, in the order of
// testing) against the description at descriptionPath, with the database
// and backup folders of input. Writes nothing when the description file is
// missing. A table that fails its check or repair (every table, when the
// description cannot be read) stays as it was, its own text goes to the
// protocol and the pass goes on with the next one; the result names those
// tables, as listed. Errors that are not outcomes of a check leave it as
// exceptions, after the backup folder has been tidied.
std::vector<std::string> TestDatabaseTables(const std::vector<std::string>& tableFiles,
                                            const std::string& descriptionPath, const TaskInput& input,
                                            TaskContext& context);

// Loads libraryFolder/orvpatch.dll, calls its export once and unloads it.
// Succeeds when the export reported success; fails when there is no such
// file, it does not load, lacks the export or reported failure.
Result<void> RunPatchLibrary(const std::string& libraryFolder, const std::string& dataDir, int oldBuild, int newBuild);

}  // namespace orv
