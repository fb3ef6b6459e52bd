// scopy finishes a file replacement after the program that asked for it has
// ended. With two arguments it waits until the target is no longer in use,
// puts a copy of the source in its place and starts the new file with
// "/update", marked through the environment as started by a replacement.
// "/quiet" and "/log=FILE" after the two paths are handed on after
// "/update", so that an unattended update stays unattended in the new
// wizard; any other third argument does nothing. With one argument it only
// deletes that file once it can; without arguments it does nothing. It shows
// nothing, since the wizard that started it is gone by the time it works;
// its exit code says whether it did what it was asked (1 when the file
// could not be replaced or deleted, or the new file could not be started),
// for whoever waits for it. What the wizard left in the temporary folder
// for it (the copy of
// scopy itself, the new file) goes once it has been used.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "util/AtomicFile.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

constexpr std::chrono::milliseconds kStep{100};
// The holder of the file (usually the wizard that is closing) gets about
// twelve seconds; after that the replacement is given up.
constexpr int kMaxWaitMs = 12000;

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Polls every 100 ms until the file is no longer in use; false when it was
// still held after the whole wait.
bool WaitUntilFree(const fs::path& file) {
    int waited = 0;
    while (Exists(file) && platform::IsFileInUse(file)) {
        std::this_thread::sleep_for(kStep);
        waited += static_cast<int>(kStep.count());
        if (waited > kMaxWaitMs) return false;
    }
    return true;
}

// Deletes the file; a read-only one is made writable first, and a link is
// removed itself, never the file it points to.
bool Delete(const fs::path& victim) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(victim, ec);
    if (!fs::exists(status)) return true;
    if (fs::is_regular_file(status))
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove(victim, ec);
    return !Exists(victim);
}

bool InTemporaryFolder(const fs::path& path) {
    std::error_code ec;
    // Without the separator at its end: Windows' library takes a folder
    // named with one for another folder than the same without.
    return fs::equivalent(path.parent_path(), FolderPath(platform::TempFolder()), ec) && !ec;
}

// The new file has been moved into place: the copy it was made from goes,
// with the private folder the wizard made for it when that is now empty.
void RemoveUsedSource(const fs::path& source) {
    std::error_code ec;
    fs::remove(source, ec);
    const fs::path folder = source.parent_path();
    if (platform::PathText(folder.filename()).starts_with(platform::kPrivateFolderPrefix) && InTemporaryFolder(folder))
        fs::remove(folder, ec);  // only when empty
}

// The wizard writes this program into the temporary folder for each start;
// that copy removes itself when it is done. On this system a running
// program may delete its own file. A scopy started from anywhere else (the
// build's own, say) stays.
void RemoveOwnCopy() {
    const fs::path self = platform::ExecutablePath();
    std::error_code ec;
    if (!self.empty() && InTemporaryFolder(self)) fs::remove(self, ec);
}

// The switches of the wizard's run that the restarted wizard takes over.
bool IsCarriedSwitch(const std::string& arg) {
    return SameText(arg, "/quiet") || (arg.size() > 5 && SameText(arg.substr(0, 5), "/log="));
}

bool Run(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    std::vector<std::string> restart{"/update"};
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (!IsCarriedSwitch(args[i])) return false;
        restart.push_back(args[i]);
    }
    const fs::path source = platform::Utf8Path(args[0]);
    std::error_code ec;
    // A file to delete that is gone already is done with.
    if (args.size() == 1 && !Exists(source)) return true;
    if (!fs::is_regular_file(source, ec)) return false;
    if (args.size() == 1) return WaitUntilFree(source) && Delete(source);
    const fs::path target = platform::Utf8Path(args[1]);
    if (!WaitUntilFree(target) || !CopyFileReplacing(source, target)) return false;
    RemoveUsedSource(source);
    platform::SetEnv(platform::kStartedByReplacementVariable, "1");
    return platform::StartDetached(target, restart);
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) {
    const bool done = orv::Run(orv::platform::ProgramArguments(argc, argv));
    orv::RemoveOwnCopy();
    return done ? 0 : 1;
}
