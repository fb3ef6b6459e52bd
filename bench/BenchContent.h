#pragma once
// What the benchmarks share: the content of a package set of about a given
// size, and the running of commands under /usr/bin/time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace bench {

namespace fs = std::filesystem;

struct Measure {
    double seconds = 0;
    double peakMiB = 0;
};

inline constexpr double kMiB = 1024.0 * 1024.0;

[[noreturn]] inline void Die(const std::string& message) {
    std::cerr << "bench: " << message << "\n";
    std::exit(1);
}

inline std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The value after the option argv[i]; i moves onto it.
inline std::string ArgValue(int argc, char** argv, int& i) {
    if (i + 1 >= argc) Die(std::string("missing value after ") + argv[i]);
    return argv[++i];
}

inline void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) Die("command failed: " + command);
}

// Word-like text with numbers: compresses about as well as program data
// and documents, and is cheap to make in bulk.
class ContentMaker {
public:
    explicit ContentMaker(unsigned seed) : random_(seed) {
        static const char* words[] = {"orvana", "kelmar", "table", "index",  "field", "record", "value",
                                      "update", "client", "order", "amount", "date",  "name",   "note"};
        std::uniform_int_distribution<int> word(0, 13), number(0, 99999), sep(0, 9);
        while (corpus_.size() < 4 * 1024 * 1024) {
            corpus_ += words[word(random_)];
            corpus_ += sep(random_) == 0 ? "\n" : " ";
            if (sep(random_) < 3) corpus_ += std::to_string(number(random_)) + " ";
        }
    }
    void Write(const fs::path& path, std::uint64_t size) {
        std::ofstream out(path, std::ios::binary);
        std::uniform_int_distribution<std::size_t> start(0, corpus_.size() / 2);
        while (size > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, corpus_.size() / 2));
            out.write(corpus_.data() + start(random_), static_cast<std::streamsize>(n));
            size -= n;
        }
        if (!out) Die("cannot write " + path.string());
    }
    std::mt19937& Random() { return random_; }

private:
    std::mt19937 random_;
    std::string corpus_;
};

// Content of about totalMiB: largeCount files of largestMiB, the rest in
// small files of 1 to 64 KiB spread over a few folders. Returns the manifest.
inline fs::path MakeContent(const fs::path& dir, double totalMiB, double largestMiB, int largeCount, unsigned seed) {
    ContentMaker maker(seed);
    fs::create_directories(dir / "content");
    std::ofstream manifest(dir / "set.manifest");
    std::uint64_t left = static_cast<std::uint64_t>(totalMiB * kMiB);
    for (int i = 0; i < largeCount && left > 0; ++i) {
        const auto size = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(largestMiB * kMiB));
        const std::string name = "large" + std::to_string(i) + ".dat";
        maker.Write(dir / "content" / name, size);
        manifest << "20 content/" << name << " version=none\n";
        left -= size;
    }
    std::uniform_int_distribution<std::uint64_t> smallSize(1024, 64 * 1024);
    for (int i = 0; left > 0; ++i) {
        const auto size = std::min(left, smallSize(maker.Random()));
        // Package names are plain file names, so the tar side gets the same
        // flat folder.
        const std::string name = "f" + std::to_string(i) + ".bin";
        maker.Write(dir / "content" / name, size);
        manifest << "30 content/" << name << " version=none\n";
        left -= size;
    }
    return dir / "set.manifest";
}

inline Measure Timed(const std::string& command, const fs::path& timeFile) {
    const auto start = std::chrono::steady_clock::now();
    Shell("/usr/bin/time -f %M -o " + Quote(timeFile) + " " + command);
    const auto end = std::chrono::steady_clock::now();
    std::ifstream in(timeFile);
    double kib = 0;
    in >> kib;
    return {std::chrono::duration<double>(end - start).count(), kib / 1024.0};
}

// The environment of the real wizard as users run it from the command
// line, without a display, as an "env ..." prefix: every place it writes to
// (home, XDG folders, temporary folder, system root) lies inside root.
// more is put last: further NAME=VALUE pairs, or a program that runs the
// command after it (such as xvfb-run).
inline std::string WizardEnvironment(const fs::path& root, const std::string& more = {}) {
    std::string env = "env QT_QPA_PLATFORM=offscreen LANG=C.UTF-8";
    for (const char* sub : {"HOME=home", "XDG_CONFIG_HOME=config", "XDG_DATA_HOME=data", "XDG_CACHE_HOME=cache",
                            "XDG_RUNTIME_DIR=runtime", "TMPDIR=tmp", "ORV_SYSTEM_ROOT=system"}) {
        const std::string pair(sub);
        const std::string name = pair.substr(0, pair.find('=')), place = pair.substr(pair.find('=') + 1);
        fs::create_directories(root / place);
        fs::permissions(root / place, fs::perms::owner_all, fs::perm_options::replace);
        env += " " + name + "=" + Quote(root / place);
    }
    return more.empty() ? env : env + " " + more;
}

// The real wizard run in that environment. It is a copy of its own in
// folder, where it looks for the package set "orvana.inst".
inline std::string WizardCommand(const fs::path& built, const fs::path& folder, const fs::path& root,
                                 const std::string& args, const std::string& moreEnvironment = {}) {
    if (!fs::exists(folder / "orvsetup")) {
        fs::create_directories(folder);
        fs::copy_file(built, folder / "orvsetup");
    }
    return WizardEnvironment(root, moreEnvironment) + " " + Quote(folder / "orvsetup") + " " + args;
}

// The best time and the largest peak of the rounds so far.
inline void KeepBest(Measure& best, const Measure& m) {
    best.seconds = std::min(best.seconds, m.seconds);
    best.peakMiB = std::max(best.peakMiB, m.peakMiB);
}

}  // namespace bench
