// An update over the Internet against curl fetching the same byte ranges.
//
// Builds a package set of about 300 MiB (the content of the placing
// benchmark), serves it with nginx on loopback, and then, in turn, runs an
// update that needs every payload (the count, the directory and each
// payload, placed into a folder) and `curl` asking for exactly the same byte
// ranges over one connection. Both run as child processes under
// /usr/bin/time for their peak resident set size; nginx's access log gives
// the requests and connections of each.
//
// With --rtt, the same over a path that looks like a network: a set of many
// small packages (--files, about 10 KiB each) behind a relay that delays
// each piece by half the round trip each way and shares one link of --mbit
// among the connections; the real orvsetup /install from the server, its
// /update of an installation that lacks half of the packages, and curl
// fetching the whole set file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchContent.h"
#include "DelayRelay.h"
#include "common/PeerServers.h"
#include "packages/PackageSet.h"
#include "platform/Paths.h"
#include "platform/Process.h"

using namespace bench;

namespace {

constexpr const char* kSetPath = "/download/data/orvana/orvana.inst";

struct Options {
    double totalMiB = 300;
    double largestMiB = 64;
    int largeCount = 3;
    int rounds = 3;
    fs::path work;
    // The update fetches each payload only when it comes to it, without
    // the read-ahead: the walk as it was before, for comparison.
    bool each = false;
    // Round trips in milliseconds for the network runs; none for loopback alone.
    std::vector<int> roundTrips;
    double mbit = 100;
    int files = 1000;
};

// The child's side: the update itself, with the packages placed into out.
// It needs every payload, and says so to the read-ahead as the update's
// own plan does, unless each is set.
int Fetch(const std::string& url, const fs::path& out, bool each) {
    orv::TORVPackages set;
    set.Server.URL = url;
    set.ReadAheadInOrder(!each, [](const orv::TORVPackage&) { return orv::PayloadUse::Streamed; });
    const auto failed = [](const orv::Failure& failure) {
        std::fprintf(stderr, "fetch failed:%s\n", orv::ErrorText(failure).c_str());
        return 1;
    };
    if (const auto loaded = set.LoadFromInternet(); !loaded) return failed(loaded.error());
    fs::create_directories(out);
    for (std::size_t i = 0; i < set.Count(); ++i)
        if (const auto placed = set[i].PlaceInto(out.string()); !placed) return failed(placed.error());
    return 0;
}

// files small libraries of 1 to 59 KiB, about 10 KiB each when compressed,
// which an update places when they are missing. Returns the manifest.
fs::path MakeSmallContent(const fs::path& dir, int files) {
    ContentMaker maker(2);
    fs::create_directories(dir / "content");
    std::ofstream manifest(dir / "set.manifest");
    std::uniform_int_distribution<std::uint64_t> size(1024, 59 * 1024);
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dll";
        maker.Write(dir / "content" / name, size(maker.Random()));
        manifest << "60 content/" << name << " version=none\n";
    }
    return dir / "set.manifest";
}

// The network runs: for each round trip, over the relay, the wizard's
// unattended install, then its update once the libraries of the first half
// of the set are gone (so that it needs half of the payloads, next to each
// other as a new program's libraries are), and curl of the whole set file.
int RunNetwork(const Options& o, const fs::path& self, const fs::path& orvpack, const fs::path& work) {
    const fs::path setFile = work / "www/download/data/orvana/orvana.inst";
    Shell(Quote(orvpack) + " build " + Quote(MakeSmallContent(work / "content", o.files)) + " -o " + Quote(setFile) +
          " >/dev/null");
    fs::remove_all(work / "content/content");
    orv::test::NginxServer nginx(work / "www", work / "nginx");
    std::printf("package set of %d packages, %.1f MiB, served by nginx behind a relay at %g Mbit/s\n", o.files,
                fs::file_size(setFile) / kMiB, o.mbit);
    const fs::path orvsetup = self.parent_path() / "orvsetup";
    // The wizard's own folders, in which the update finds the installation.
    const fs::path app = work / "wizard-home/system/opt/Kelmar/Orvana";
    std::vector<std::string> firstHalf;
    {
        orv::TORVPackages set;
        if (!set.LoadFromFile(setFile.string())) Die("cannot read " + setFile.string());
        for (std::size_t i = 0; i < set.Count() / 2; ++i) firstHalf.push_back(set[i].Name());
    }
    for (const int rtt : o.roundTrips) {
        DelayRelay relay(nginx.Port(), std::chrono::milliseconds(rtt), o.mbit);
        const std::string server = "127.0.0.1:" + std::to_string(relay.Port());
        const std::string url = "http://" + server + kSetPath;
        constexpr int kSides = 3;
        const char* names[kSides] = {"orvsetup /install from the server", "orvsetup /update of half the payloads",
                                     "curl of the whole set file"};
        const std::string commands[kSides] = {
            WizardCommand(orvsetup, work / "wizard", work / "wizard-home", "/install", "ORVSETUP_SERVER=" + server) +
                " >/dev/null",
            WizardCommand(orvsetup, work / "wizard", work / "wizard-home", "/update", "ORVSETUP_SERVER=" + server) +
                " >/dev/null",
            "curl -s -f -o " + Quote(work / "whole.inst") + " '" + url + "'",
        };
        Measure best[kSides];
        int requests[kSides] = {}, connections[kSides] = {};
        for (Measure& m : best) m = {1e9, 0};
        for (int r = 0; r < o.rounds; ++r) {
            fs::remove_all(work / "wizard-home");
            WizardEnvironment(work / "wizard-home");
            for (int side = 0; side < kSides; ++side) {
                // The update comes to an installation that lacks half of it.
                if (side == 1)
                    for (const std::string& name : firstHalf) fs::remove(app / name);
                const int requestsBefore = nginx.Requests(), connectionsBefore = nginx.Connections();
                KeepBest(best[side], Timed(commands[side], work / "time.txt"));
                requests[side] = nginx.Requests() - requestsBefore;
                connections[side] = nginx.Connections() - connectionsBefore;
            }
            for (const std::string& name : firstHalf)
                if (!fs::exists(app / name)) Die("the update did not place " + name);
        }
        std::printf("round trip %d ms:\n", rtt);
        for (int side = 0; side < kSides; ++side)
            std::printf("  %s: %.3f s, peak RSS %.1f MiB, %d requests on %d connection(s)\n", names[side],
                        best[side].seconds, best[side].peakMiB, requests[side], connections[side]);
        std::printf(
            "  wall-time ratio install / curl of the whole set at %d ms: %.2f in %d requests (target at most "
            "1.3 in at most 100)\n",
            rtt, best[0].seconds / best[2].seconds, requests[0]);
        std::printf(
            "  wall-time ratio update of half / curl of the whole set at %d ms: %.2f in %d requests (target "
            "at most 1.3)\n",
            rtt, best[1].seconds / best[2].seconds, requests[1]);
    }
    return 0;
}

// A curl configuration that asks for the same ranges as the update, one
// transfer after another, so that curl keeps one connection for all.
int WriteCurlConfig(const fs::path& setFile, const std::string& url, const fs::path& out, const fs::path& config) {
    orv::TORVPackages set;
    if (!set.LoadFromFile(setFile.string())) Die("cannot read " + setFile.string());
    fs::create_directories(out);
    std::ofstream cfg(config);
    int requests = 0;
    const auto add = [&](std::int64_t first, std::int64_t last) {
        if (requests > 0) cfg << "next\n";
        cfg << "url = \"" << url << "\"\nrange = \"" << first << "-" << last << "\"\noutput = \""
            << (out / std::to_string(requests)).string() << "\"\nsilent\nfail\n";
        ++requests;
    };
    add(0, 3);
    add(4, 4 + static_cast<std::int64_t>(set.Count() * orv::kPackageRecordSize) - 1);
    for (std::size_t i = 0; i < set.Count(); ++i)
        if (set[i].Record.Size > 0)
            add(set[i].Record.Offset, std::int64_t{set[i].Record.Offset} + set[i].Record.Size - 1);
    return requests;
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
        else if (a == "--rounds")
            o.rounds = std::stoi(value());
        else if (a == "--work")
            o.work = value();
        else if (a == "--smoke")
            o = Options{1, 0.25, 2, 1, o.work, o.each};
        else if (a == "--each")
            o.each = true;
        else if (a == "--rtt")
            o.roundTrips.push_back(std::stoi(value()));
        else if (a == "--mbit")
            o.mbit = std::stod(value());
        else if (a == "--files")
            o.files = std::stoi(value());
        else
            Die("usage: fetch_bench [--total-mib N] [--largest-mib N] [--rounds N] [--work DIR] [--smoke] [--each]\n"
                "       fetch_bench --rtt MS [--rtt MS...] [--mbit N] [--files N] [--rounds N] [--work DIR]");
    }
    if (o.totalMiB <= 0 || o.largestMiB <= 0 || o.rounds < 1) Die("sizes and counts must be positive");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--fetch")
        return Fetch(argv[2], argv[3], std::string(argv[4]) == "each");
    const Options o = Parse(argc, argv);
    const fs::path self = orv::platform::ExecutablePath();
    const fs::path orvpack = self.parent_path() / "orvpack";
    if (!fs::exists(orvpack)) Die("orvpack not found beside this program: " + orvpack.string());
    if (!fs::exists("/usr/bin/time")) Die("/usr/bin/time is needed to measure peak memory");
    if (orv::test::FindProgram("curl").empty()) Die("curl is needed as the peer");
    const fs::path work = o.work.empty() ? fs::path(orv::platform::TempFolder()) /
                                               ("orv-fetch-bench-" + std::to_string(orv::platform::CurrentProcessId()))
                                         : o.work;
    fs::remove_all(work);
    fs::create_directories(work / "www/download/data/orvana");
    if (!o.roundTrips.empty()) {
        const int network = RunNetwork(o, self, orvpack, work);
        fs::remove_all(work);
        return network;
    }
    const fs::path setFile = work / "www/download/data/orvana/orvana.inst";
    Shell(Quote(orvpack) + " build " + Quote(MakeContent(work / "content", o.totalMiB, o.largestMiB, o.largeCount, 1)) +
          " -o " + Quote(setFile) + " >/dev/null");
    fs::remove_all(work / "content/content");

    int result = 0;
    {
        orv::test::NginxServer nginx(work / "www", work / "nginx");
        const std::string url = nginx.Url(kSetPath);
        const int ranges = WriteCurlConfig(setFile, url, work / "out-curl", work / "curl.cfg");
        std::printf(
            "package set %.1f MiB served by nginx on loopback; %d byte ranges (count, directory, %d payloads)\n",
            fs::file_size(setFile) / kMiB, ranges, ranges - 2);

        // The third side places the same set from the file, which shows what
        // the transfer adds to the inflating and writing of the files. The
        // last two are the real wizard, installing from the server and from
        // the same set in a file beside it.
        const fs::path orvsetup = self.parent_path() / "orvsetup";
        fs::create_directories(work / "wizard-file");
        fs::create_hard_link(setFile, work / "wizard-file" / "orvana.inst");
        const std::string server = url.substr(std::string("http://").size(), url.find('/', 7) - 7);
        const std::string folders =
            "/install /dir=" + Quote(work / "out-update" / "app") + " /datadir=" + Quote(work / "out-update" / "data");
        constexpr int kSides = 5;
        const std::string commands[kSides] = {
            Quote(self) + " --fetch '" + url + "' " + Quote(work / "out-update") + (o.each ? " each" : " ahead"),
            "curl -K " + Quote(work / "curl.cfg"),
            Quote(orvpack) + " extract " + Quote(setFile) + " " + Quote(work / "out-update") + " >/dev/null",
            WizardCommand(orvsetup, work / "wizard-net", work / "wizard-home", folders, "ORVSETUP_SERVER=" + server) +
                " >/dev/null",
            WizardCommand(orvsetup, work / "wizard-file", work / "wizard-home", folders) + " >/dev/null",
        };
        Measure best[kSides];
        for (Measure& m : best) m = {1e9, 0};
        int requests[kSides] = {}, connections[kSides] = {};
        for (int r = 0; r < o.rounds; ++r) {
            for (int side = 0; side < kSides; ++side) {
                fs::remove_all(work / "out-update");
                // A fresh home for the wizard each time, its runtime folder this user's alone.
                fs::remove_all(work / "wizard-home");
                WizardEnvironment(work / "wizard-home");
                const int requestsBefore = nginx.Requests(), connectionsBefore = nginx.Connections();
                const Measure m = Timed(commands[side], work / "time.txt");
                requests[side] = nginx.Requests() - requestsBefore;
                connections[side] = nginx.Connections() - connectionsBefore;
                KeepBest(best[side], m);
            }
            std::printf("  round %d done\n", r + 1);
        }
        std::printf("update over loopback: %.3f s, peak RSS %.1f MiB, %d requests on %d connection(s)\n",
                    best[0].seconds, best[0].peakMiB, requests[0], connections[0]);
        std::printf("curl, the same ranges: %.3f s, peak RSS %.1f MiB, %d requests on %d connection(s)\n",
                    best[1].seconds, best[1].peakMiB, requests[1], connections[1]);
        std::printf("placing from the file: %.3f s, peak RSS %.1f MiB\n", best[2].seconds, best[2].peakMiB);
        std::printf("orvsetup /install from the server: %.3f s, peak RSS %.1f MiB, %d requests on %d connection(s)\n",
                    best[3].seconds, best[3].peakMiB, requests[3], connections[3]);
        std::printf("orvsetup /install from the file: %.3f s, peak RSS %.1f MiB\n", best[4].seconds, best[4].peakMiB);
        std::printf("wall-time ratio update / curl: %.2f (aim at most 1.05)\n", best[0].seconds / best[1].seconds);
        std::printf("wall-time ratio update / placing from the file: %.2f (target at most 1.10)\n",
                    best[0].seconds / best[2].seconds);
        std::printf("wall-time ratio install from the server / from the file: %.2f (orvsetup; target at most 1.10)\n",
                    best[3].seconds / best[4].seconds);
        std::printf("largest payload %g MiB; update peak RSS %.1f MiB\n", o.largestMiB, best[0].peakMiB);
        // Payloads that follow each other come in one request.
        if (requests[0] > ranges) {
            std::printf("the update made %d requests, more than the %d ranges\n", requests[0], ranges);
            result = 1;
        }
    }
    fs::remove_all(work);
    return result;
}
