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
#include <vector>

#include "BenchContent.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"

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
};

std::uintmax_t TreeSize(const fs::path& dir) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

struct Pair {
    Measure ours, install, tar;
};

// Best of rounds for each side, the two run in turn so that both see the
// same state of the machine.
Pair Compare(const fs::path& dir, const fs::path& orvpack, int rounds, bool print) {
    const fs::path installRun = orvpack.parent_path() / "install_run";
    Pair best{{1e9, 0}, {1e9, 0}, {1e9, 0}};
    for (int r = 0; r < rounds; ++r) {
        fs::remove_all(dir / "out-ours");
        fs::remove_all(dir / "out-install");
        fs::remove_all(dir / "out-tar");
        fs::create_directories(dir / "out-tar");
        const Measure ours = Timed(Quote(orvpack) + " extract " + Quote(dir / "set.inst") + " " + Quote(dir / "out-ours") + " >/dev/null",
                                   dir / "time.txt");
        const Measure install = Timed(Quote(installRun) + " " + Quote(dir / "set.inst") + " " + Quote(dir / "out-install" / "app") +
                                          " " + Quote(dir / "out-install" / "data") + " >/dev/null",
                                      dir / "time.txt");
        const Measure tar = Timed("tar -xzf " + Quote(dir / "content.tar.gz") + " -C " + Quote(dir / "out-tar"), dir / "time.txt");
        if (print)
            std::printf("  round %d: placing %.3f s, %.1f MiB; install %.3f s, %.1f MiB; tar -xzf %.3f s, %.1f MiB\n", r + 1,
                        ours.seconds, ours.peakMiB, install.seconds, install.peakMiB, tar.seconds, tar.peakMiB);
        best.ours.seconds = std::min(best.ours.seconds, ours.seconds);
        best.ours.peakMiB = std::max(best.ours.peakMiB, ours.peakMiB);
        best.install.seconds = std::min(best.install.seconds, install.seconds);
        best.install.peakMiB = std::max(best.install.peakMiB, install.peakMiB);
        best.tar.seconds = std::min(best.tar.seconds, tar.seconds);
        best.tar.peakMiB = std::max(best.tar.peakMiB, tar.peakMiB);
    }
    if (TreeSize(dir / "out-ours") != TreeSize(dir / "content") || TreeSize(dir / "out-install") != TreeSize(dir / "content") ||
        TreeSize(dir / "out-tar") != TreeSize(dir / "content"))
        Die("the unpacked trees differ from the content");
    return best;
}

void Prepare(const fs::path& dir, const fs::path& orvpack, const Options& o, double largestMiB, unsigned seed) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path manifest = MakeContent(dir, o.totalMiB, largestMiB, o.largeCount, seed);
    Shell(Quote(orvpack) + " build " + Quote(manifest) + " -o " + Quote(dir / "set.inst") + " >/dev/null");
    Shell("tar -czf " + Quote(dir / "content.tar.gz") + " -C " + Quote(dir / "content") + " .");
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&] { return ArgValue(argc, argv, i); };
        if (a == "--total-mib") o.totalMiB = std::stod(value());
        else if (a == "--largest-mib") o.largestMiB = std::stod(value());
        else if (a == "--large-count") o.largeCount = std::stoi(value());
        else if (a == "--growth") o.growth = std::stoi(value());
        else if (a == "--rounds") o.rounds = std::stoi(value());
        else if (a == "--work") o.work = value();
        else if (a == "--keep") o.keep = true;
        else if (a == "--smoke") o = Options{1, 0.25, 2, 2, 1, o.work, o.keep};
        else Die("usage: place_bench [--total-mib N] [--largest-mib N] [--large-count N] [--growth N] [--rounds N] [--work DIR] [--keep] [--smoke]");
    }
    if (o.totalMiB <= 0 || o.largestMiB <= 0 || o.largeCount < 0 || o.growth < 1 || o.rounds < 1) Die("sizes and counts must be positive");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    const fs::path orvpack = orv::platform::ExecutablePath().parent_path() / "orvpack";
    if (!fs::exists(orvpack)) Die("orvpack not found beside this program: " + orvpack.string());
    if (!fs::exists(orvpack.parent_path() / "install_run")) Die("install_run not found beside this program");
    if (!fs::exists("/usr/bin/time")) Die("/usr/bin/time is needed to measure peak memory");
    const fs::path work = o.work.empty() ? fs::path(orv::platform::TempFolder()) /
                                               ("orv-place-bench-" + std::to_string(orv::platform::CurrentProcessId()))
                                         : o.work;

    std::printf("content: %g MiB, %d large files of %g MiB, the rest in files of 1-64 KiB\n", o.totalMiB, o.largeCount,
                o.largestMiB);
    Prepare(work / "a", orvpack, o, o.largestMiB, 1);
    std::printf("package set %.1f MiB, tar.gz %.1f MiB, %zu files\n", fs::file_size(work / "a" / "set.inst") / kMiB,
                fs::file_size(work / "a" / "content.tar.gz") / kMiB,
                static_cast<std::size_t>(std::distance(fs::directory_iterator(work / "a" / "content"), fs::directory_iterator{})));
    const Pair a = Compare(work / "a", orvpack, o.rounds, true);
    std::printf("placing (orvpack extract): %.3f s, peak RSS %.1f MiB\n", a.ours.seconds, a.ours.peakMiB);
    std::printf("tar -xzf:                  %.3f s, peak RSS %.1f MiB\n", a.tar.seconds, a.tar.peakMiB);
    std::printf("install procedure:          %.3f s, peak RSS %.1f MiB\n", a.install.seconds, a.install.peakMiB);
    std::printf("wall-time ratio placing / tar: %.2f (target at most 1.20)\n", a.ours.seconds / a.tar.seconds);
    std::printf("wall-time ratio install / tar: %.2f (target at most 0.50)\n", a.install.seconds / a.tar.seconds);
    if (!o.keep) fs::remove_all(work / "a");

    const double grown = o.largestMiB * o.growth;
    std::printf("\nsame total, largest payload %g MiB (x%d):\n", grown, o.growth);
    Prepare(work / "b", orvpack, o, grown, 2);
    const Pair b = Compare(work / "b", orvpack, 1, false);
    std::printf("placing: %.3f s, peak RSS %.1f MiB (largest %g MiB: %.1f MiB)\n", b.ours.seconds, b.ours.peakMiB, o.largestMiB,
                a.ours.peakMiB);
    std::printf("install: %.3f s, peak RSS %.1f MiB (largest %g MiB: %.1f MiB)\n", b.install.seconds, b.install.peakMiB,
                o.largestMiB, a.install.peakMiB);
    std::printf("peak RSS growth with a %dx larger payload: %+.1f MiB\n", o.growth, b.ours.peakMiB - a.ours.peakMiB);
    std::printf("install peak RSS growth with a %dx larger payload: %+.1f MiB\n", o.growth, b.install.peakMiB - a.install.peakMiB);
    if (!o.keep) fs::remove_all(work);
    return 0;
}
