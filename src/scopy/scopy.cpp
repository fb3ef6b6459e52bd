// scopy finishes a file replacement after the program that asked for it has
// ended. With two arguments it waits until the target can be deleted,
// deletes it, copies the source into its place and starts the new file with
// "/update". With one argument it only deletes that file once it can. Any
// other argument count does nothing. It shows nothing and its exit code
// means nothing: the wizard that started it is gone by the time it works.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Process.h"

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

// One attempt at deleting the victim. A file in use cannot be deleted on
// the system this mirrors, so it counts as a failed attempt here too. A
// read-only file is made writable first. A link is removed itself, never
// the file it points to.
bool TryDelete(const fs::path& victim) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(victim, ec);
    if (!fs::exists(status))
        return true;
    if (platform::IsFileInUse(victim))
        return false;
    if (fs::is_regular_file(status)) {
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        if (ec)
            return false;
    }
    fs::remove(victim, ec);
    return !ec && !Exists(victim);
}

// Repeats the deletion every 100 ms until it succeeds; false when the file
// was still held after the whole wait.
bool DeleteWhenFree(const fs::path& victim) {
    int waited = 0;
    while (!TryDelete(victim)) {
        std::this_thread::sleep_for(kStep);
        waited += static_cast<int>(kStep.count());
        if (waited > kMaxWaitMs)
            return false;
    }
    return true;
}

void Run(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2)
        return;
    const fs::path source = args[0];
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return;
    const std::optional<fs::path> target = args.size() == 2 ? std::optional<fs::path>(args[1]) : std::nullopt;
    const fs::path victim = target ? *target : source;

    // The replaced program was started through its permission bits; the new
    // copy keeps them, so that it can be started as the old one was.
    std::optional<fs::perms> oldPerms;
    if (target && fs::is_regular_file(fs::symlink_status(*target, ec)))
        oldPerms = fs::status(*target, ec).permissions();

    if (Exists(victim) && !DeleteWhenFree(victim))
        return;
    if (!target)
        return;
    if (!fs::copy_file(source, *target, fs::copy_options::overwrite_existing, ec) || ec)
        return;
    if (oldPerms)
        fs::permissions(*target, *oldPerms, ec);
    platform::StartDetached(*target, {"/update"});
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) {
    orv::Run(std::vector<std::string>(argv + 1, argv + argc));
    return 0;
}
