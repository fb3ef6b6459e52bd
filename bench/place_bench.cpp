// Placing a package set against unpacking the same content with tar -xzf.
//
// Builds a compressible content tree (many small files and a few large
// ones), packs it once as a package set and once as a .tar.gz, then times
// `orvpack extract`, the whole install procedure (`install_run`: protocol,
// uninstall items and all) and `tar -xzf` in turn, each in a child process
// under /usr/bin/time for its peak resident set size. A second set whose largest
// payload is several times larger shows whether placing needs more memory
// as payloads grow.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BenchContent.h"
#include "packages/Inflate.h"
#include "packages/PackageSet.h"
#include "platform/ChildProcess.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Window.h"

namespace fs = std::filesystem;

using namespace bench;

namespace {

struct Options {
    double totalMiB = 300;
    double largestMiB = 64;
    int largeCount = 3;
    int growth = 4;
    int rounds = 3;
    fs::path work;
    bool keep = false;
    // With a name, only this set is compared and its figures printed on one
    // line that scripts/bench reads; the rest of the benchmark is left out.
    std::string set;
    // With a minisign secret key, the set is also signed with it and
    // installed by the wizard built with the demo key, which checks every
    // payload's digest.
    fs::path signKey;
};

// Whether igzip (ISA-L's gzip) is there to be a peer of tar's own gzip.
bool HasIgzip() {
    static const bool has = std::system("command -v igzip >/dev/null 2>&1") == 0;
    return has;
}

std::uintmax_t TreeSize(const fs::path& dir) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

struct Pair {
    Measure ours, install, wizard, tar, igzip;
};

// Best of rounds for each side, the sides run in turn so that all see the
// same state of the machine: orvpack extract, the install procedure alone,
// the real wizard (orvsetup /install) and tar -xzf.
Pair Compare(const fs::path& dir, const fs::path& orvpack, int rounds, bool print) {
    const fs::path installRun = orvpack.parent_path() / "install_run";
    const fs::path orvsetup = orvpack.parent_path() / "orvsetup";
    fs::create_directories(dir / "wizard");
    if (!fs::exists(dir / "wizard" / "orvana.inst"))
        fs::create_hard_link(dir / "set.inst", dir / "wizard" / "orvana.inst");
    Pair best{{1e9, 0}, {1e9, 0}, {1e9, 0}, {1e9, 0}, {1e9, 0}};
    for (int r = 0; r < rounds; ++r) {
        for (const char* out :
             {"out-ours", "out-install", "out-wizard", "out-tar", "out-igzip", "wizard-home", "install-home"})
            fs::remove_all(dir / out);
        fs::create_directories(dir / "out-tar");
        fs::create_directories(dir / "out-igzip");
        const Measure ours = Timed(
            Quote(orvpack) + " extract " + Quote(dir / "set.inst") + " " + Quote(dir / "out-ours") + " >/dev/null",
            dir / "time.txt");
        // The procedure keeps its journal's note in the user's state folder,
        // as the wizard does: it runs in an environment of its own too.
        const Measure install =
            Timed(WizardEnvironment(dir / "install-home") + " " + Quote(installRun) + " " + Quote(dir / "set.inst") +
                      " " + Quote(dir / "out-install" / "app") + " " + Quote(dir / "out-install" / "data") +
                      " >/dev/null",
                  dir / "time.txt");
        const Measure wizard = Timed(WizardCommand(orvsetup, dir / "wizard", dir / "wizard-home",
                                                   "/install /dir=" + Quote(dir / "out-wizard" / "app") +
                                                       " /datadir=" + Quote(dir / "out-wizard" / "data")) +
                                         " >" + Quote(dir / "wizard.txt"),
                                     dir / "time.txt");
        const Measure tar =
            Timed("tar -xzf " + Quote(dir / "content.tar.gz") + " -C " + Quote(dir / "out-tar"), dir / "time.txt");
        // The pipe is timed whole: both of its programs share the cores.
        const Measure igzip = HasIgzip() ? Timed("sh -c \"igzip -dc " + Quote(dir / "content.tar.gz") +
                                                     " | tar -x -C " + Quote(dir / "out-igzip") + "\"",
                                                 dir / "time.txt")
                                         : Measure{0, 0};
        if (print)
            std::printf(
                "  round %d: placing %.3f s, %.1f MiB; install %.3f s, %.1f MiB; orvsetup /install %.3f s, %.1f MiB; "
                "tar -xzf %.3f s, %.1f MiB\n",
                r + 1, ours.seconds, ours.peakMiB, install.seconds, install.peakMiB, wizard.seconds, wizard.peakMiB,
                tar.seconds, tar.peakMiB);
        KeepBest(best.ours, ours);
        KeepBest(best.install, install);
        KeepBest(best.wizard, wizard);
        KeepBest(best.tar, tar);
        KeepBest(best.igzip, igzip);
    }
    // The wizard's folders hold its uninstall record beside the content.
    if (TreeSize(dir / "out-ours") != TreeSize(dir / "content") ||
        TreeSize(dir / "out-install") != TreeSize(dir / "content") ||
        TreeSize(dir / "out-wizard") < TreeSize(dir / "content") ||
        TreeSize(dir / "out-tar") != TreeSize(dir / "content") ||
        (HasIgzip() && TreeSize(dir / "out-igzip") != TreeSize(dir / "content")))
        Die("the unpacked trees differ from the content");
    return best;
}

// The best time of orvsetup /install by the wizard built with the demo
// key, of the set signed with key (the demo's secret key).
double SignedInstall(const fs::path& dir, const fs::path& orvpack, const fs::path& key, int rounds) {
    const fs::path wizard = orvpack.parent_path() / "orvsetup-demo-key";
    if (!fs::exists(wizard)) Die("orvsetup-demo-key not found beside this program");
    fs::create_directories(dir / "wizard-signed");
    if (!fs::exists(dir / "wizard-signed" / "orvana.inst"))
        fs::create_hard_link(dir / "set.inst", dir / "wizard-signed" / "orvana.inst");
    Shell(Quote(orvpack) + " sign " + Quote(dir / "wizard-signed" / "orvana.inst") + " -k " + Quote(key) +
          " >/dev/null");
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        fs::remove_all(dir / "out-signed");
        fs::remove_all(dir / "signed-home");
        best = std::min(best, Timed(WizardCommand(wizard, dir / "wizard-signed", dir / "signed-home",
                                                  "/install /dir=" + Quote(dir / "out-signed" / "app") +
                                                      " /datadir=" + Quote(dir / "out-signed" / "data")) +
                                        " >" + Quote(dir / "signed.txt"),
                                    dir / "time.txt")
                                  .seconds);
    }
    if (TreeSize(dir / "out-signed") < TreeSize(dir / "content")) Die("the signed set was not installed whole");
    return best;
}

void Prepare(const fs::path& dir, const fs::path& orvpack, const Options& o, double largestMiB, unsigned seed) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path manifest = MakeContent(dir, o.totalMiB, largestMiB, o.largeCount, seed);
    Shell(Quote(orvpack) + " build " + Quote(manifest) + " -o " + Quote(dir / "set.inst") + " >/dev/null");
    Shell("tar -czf " + Quote(dir / "content.tar.gz") + " -C " + Quote(dir / "content") + " .");
}

// One start of the wizard up to its first page: the seconds it took, or
// why it failed. The wizard is ended before this returns, whatever
// happened: the child object kills it if it still runs.
double OneFirstPage(const fs::path& orvsetup, const std::vector<std::string>& env, std::string& failure) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    orv::platform::ChildProcess wizard(orvsetup, {}, env);
    while (!orv::platform::PostWindowMessage("TfrmORVSetup", orv::platform::kMsgForeground)) {
        if (Clock::now() - start > std::chrono::seconds(30)) {
            failure = "the wizard's window did not appear: " + wizard.Stderr();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!wizard.WaitForOutput("brought to the front")) {
        failure = "the wizard did not answer: " + wizard.Stderr();
        return -1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    orv::platform::PostWindowMessage("TfrmORVSetup", orv::platform::kMsgClose);
    if (!wizard.WaitExit()) failure = "the wizard did not close";
    return seconds;
}

// The child's side of the time to the first page: the wizard is started
// without a task, in the environment this program was given, and asked to
// come to the front until it answers; its answer comes from its message
// loop, once the window and its first page are shown. Prints the best time.
int FirstPage(const fs::path& orvsetup, int rounds) {
    std::vector<std::string> env;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR",
                             "ORV_SYSTEM_ROOT", "QT_QPA_PLATFORM", "LANG", "DISPLAY", "XAUTHORITY"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        std::string failure;
        const double seconds = OneFirstPage(orvsetup, env, failure);
        if (!failure.empty()) Die(failure);
        best = std::min(best, seconds);
    }
    std::printf("%.3f\n", best);
    return 0;
}

// The time to the first page, best of rounds, measured by a child of this
// program started in the wizard's environment; a negative time when the
// display cannot be had. The window's socket lies in a runtime folder of
// its own with a short name: below the work folder its path could be longer
// than a socket's address may be, and the window could not be reached.
double TimeToFirstPage(const fs::path& dir, const fs::path& orvsetup, int rounds, const std::string& display) {
    const fs::path out = dir / "first-page.txt";
    const fs::path runtime =
        fs::path(orv::platform::TempFolder()) / ("orv-fp-" + std::to_string(orv::platform::CurrentProcessId()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string command = WizardEnvironment(dir / "first-page", "XDG_RUNTIME_DIR=" + Quote(runtime) + " " +
                                                                          display) +
                                " " + Quote(orv::platform::ExecutablePath()) + " --first-page " + Quote(orvsetup) +
                                " " + std::to_string(rounds) + " >" + Quote(out);
    const int status = std::system(command.c_str());
    fs::remove_all(runtime);
    if (status != 0) return -1;
    std::ifstream in(out);
    double seconds = -1;
    in >> seconds;
    return seconds;
}

// Megabytes a second that an inflater gives on the compressed payloads of
// the set, the best of rounds.
double InflateSpeed(const fs::path& set, orv::InflateEngine engine, int rounds) {
    orv::TORVPackages packages;
    if (!packages.LoadFromFile(set.string())) Die("cannot read " + set.string());
    std::vector<std::string> stored;
    for (std::size_t i = 0; i < packages.Count(); ++i)
        if (packages[i].Record.Compressed == 1) {
            if (packages[i].LoadStored() && packages[i].StoredPayload)
                stored.push_back(std::move(*packages[i].StoredPayload));
        }
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        std::uint64_t bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& s : stored) {
            orv::Inflater inflater(orv::kNoInflateLimit, engine);
            if (!inflater.Feed(s, [&](std::string_view piece) { bytes += piece.size(); }) || !inflater.Finished())
                Die("a payload of the set does not inflate");
        }
        best = std::max(best,
                        bytes / 1e6 / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&] { return ArgValue(argc, argv, i); };
        if (a == "--total-mib")
            o.totalMiB = std::stod(value());
        else if (a == "--largest-mib")
            o.largestMiB = std::stod(value());
        else if (a == "--large-count")
            o.largeCount = std::stoi(value());
        else if (a == "--growth")
            o.growth = std::stoi(value());
        else if (a == "--rounds")
            o.rounds = std::stoi(value());
        else if (a == "--work")
            o.work = value();
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--set")
            o.set = value();
        else if (a == "--sign-key")
            o.signKey = value();
        else if (a == "--smoke")
            o = Options{1, 0.25, 2, 2, 1, o.work, o.keep};
        else
            Die("usage: place_bench [--total-mib N] [--largest-mib N] [--large-count N] [--growth N] [--rounds N] "
                "[--work DIR] [--keep] [--smoke] [--set NAME] [--sign-key KEY]");
    }
    if (o.totalMiB <= 0 || o.largestMiB <= 0 || o.largeCount < 0 || o.growth < 1 || o.rounds < 1)
        Die("sizes and counts must be positive");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--first-page") return FirstPage(argv[2], std::stoi(argv[3]));
    const Options o = Parse(argc, argv);
    const fs::path orvpack = orv::platform::ExecutablePath().parent_path() / "orvpack";
    if (!fs::exists(orvpack)) Die("orvpack not found beside this program: " + orvpack.string());
    if (!fs::exists(orvpack.parent_path() / "install_run")) Die("install_run not found beside this program");
    if (!fs::exists(orvpack.parent_path() / "orvsetup")) Die("orvsetup not found beside this program");
    if (!fs::exists("/usr/bin/time")) Die("/usr/bin/time is needed to measure peak memory");
    const fs::path work = o.work.empty() ? fs::path(orv::platform::TempFolder()) /
                                               ("orv-place-bench-" + std::to_string(orv::platform::CurrentProcessId()))
                                         : o.work;

    std::printf("content: %g MiB, %d large files of %g MiB, the rest in files of 1-64 KiB\n", o.totalMiB, o.largeCount,
                o.largestMiB);
    Prepare(work / "a", orvpack, o, o.largestMiB, 1);
    std::printf("package set %.1f MiB, tar.gz %.1f MiB, %zu files\n", fs::file_size(work / "a" / "set.inst") / kMiB,
                fs::file_size(work / "a" / "content.tar.gz") / kMiB,
                static_cast<std::size_t>(
                    std::distance(fs::directory_iterator(work / "a" / "content"), fs::directory_iterator{})));
    const Pair a = Compare(work / "a", orvpack, o.rounds, o.set.empty());
    if (!o.set.empty()) {
        const double signedSeconds = o.signKey.empty() ? 0 : SignedInstall(work / "a", orvpack, o.signKey, o.rounds);
        std::printf("set %s: files %zu, MiB %.1f, orvsetup %.3f s %.1f MiB, tar %.3f s, igzip|tar %.3f s, signed %.3f s\n",
                    o.set.c_str(),
                    static_cast<std::size_t>(
                        std::distance(fs::directory_iterator(work / "a" / "content"), fs::directory_iterator{})),
                    TreeSize(work / "a" / "content") / kMiB, a.wizard.seconds, a.wizard.peakMiB, a.tar.seconds,
                    a.igzip.seconds, signedSeconds);
        if (!o.keep) fs::remove_all(work);
        return 0;
    }
    std::printf("placing (orvpack extract): %.3f s, peak RSS %.1f MiB\n", a.ours.seconds, a.ours.peakMiB);
    std::printf("tar -xzf:                  %.3f s, peak RSS %.1f MiB\n", a.tar.seconds, a.tar.peakMiB);
    std::printf("install procedure:          %.3f s, peak RSS %.1f MiB\n", a.install.seconds, a.install.peakMiB);
    std::printf("orvsetup /install:          %.3f s, peak RSS %.1f MiB\n", a.wizard.seconds, a.wizard.peakMiB);
    if (HasIgzip()) std::printf("igzip -dc | tar -x:         %.3f s\n", a.igzip.seconds);
    std::printf("wall-time ratio placing / tar: %.2f (target at most 1.20)\n", a.ours.seconds / a.tar.seconds);
    std::printf("wall-time ratio install procedure / tar: %.2f\n", a.install.seconds / a.tar.seconds);
    std::printf("wall-time ratio install / tar: %.2f (orvsetup /install; target at most 0.50)\n",
                a.wizard.seconds / a.tar.seconds);

    const double fast = InflateSpeed(work / "a" / "set.inst", orv::InflateEngine::Fast, o.rounds);
    const double zlib = InflateSpeed(work / "a" / "set.inst", orv::InflateEngine::Zlib, o.rounds);
    std::printf("inflater %s: %.0f MB/s, zlib %.0f MB/s (ratio %.2f)\n", orv::HasFastInflater() ? "igzip" : "zlib",
                fast, zlib, fast / zlib);
    const fs::path orvsetup = orvpack.parent_path() / "orvsetup";
    // Off screen the window can always be had: a failure there is the
    // wizard's, and the benchmark fails with it.
    const double offscreen = TimeToFirstPage(work / "a", orvsetup, o.rounds, {});
    if (offscreen < 0) Die("the time to the first page could not be measured off screen");
    std::printf("time to the first page, offscreen: %.3f s (aim under 0.150)\n", offscreen);
    // Under a real X server when one can be started; xvfb-run gives the
    // child a display of its own.
    if (std::system("command -v xvfb-run >/dev/null 2>&1") == 0) {
        const double x = TimeToFirstPage(work / "a", orvsetup, o.rounds, "QT_QPA_PLATFORM=xcb xvfb-run -a");
        if (x >= 0) std::printf("time to the first page, Xvfb: %.3f s\n", x);
    }
    if (!o.keep) fs::remove_all(work / "a");

    const double grown = o.largestMiB * o.growth;
    std::printf("\nsame total, largest payload %g MiB (x%d):\n", grown, o.growth);
    Prepare(work / "b", orvpack, o, grown, 2);
    const Pair b = Compare(work / "b", orvpack, 1, false);
    std::printf("placing: %.3f s, peak RSS %.1f MiB (largest %g MiB: %.1f MiB)\n", b.ours.seconds, b.ours.peakMiB,
                o.largestMiB, a.ours.peakMiB);
    std::printf("install: %.3f s, peak RSS %.1f MiB (largest %g MiB: %.1f MiB)\n", b.install.seconds, b.install.peakMiB,
                o.largestMiB, a.install.peakMiB);
    std::printf("orvsetup /install: %.3f s, peak RSS %.1f MiB (largest %g MiB: %.1f MiB)\n", b.wizard.seconds,
                b.wizard.peakMiB, o.largestMiB, a.wizard.peakMiB);
    std::printf("peak RSS growth with a %dx larger payload: %+.1f MiB\n", o.growth, b.ours.peakMiB - a.ours.peakMiB);
    std::printf("install peak RSS growth with a %dx larger payload: %+.1f MiB\n", o.growth,
                b.install.peakMiB - a.install.peakMiB);
    std::printf("orvsetup /install peak RSS growth with a %dx larger payload: %+.1f MiB\n", o.growth,
                b.wizard.peakMiB - a.wizard.peakMiB);
    if (!o.keep) fs::remove_all(work);
    return 0;
}
