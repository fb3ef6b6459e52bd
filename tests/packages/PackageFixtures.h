#pragma once
// Helpers for the package tests: a temporary folder per test that is also
// the process's TMPDIR, and small package-set files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "packages/Inflate.h"
#include "packages/PackageSet.h"
#include "packages/PackageSetWriter.h"
#include "platform/Process.h"

namespace orv::test {

namespace fs = std::filesystem;

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A payload in one value that tests compare: the payload, none for a
// package without one, and a failure as "failed: <why>", so that no failure
// passes for a payload or for none.
inline std::optional<std::string> PayloadOf(TORVPackage& package) {
    auto payload = package.Payload();
    if (!payload) return "failed: " + payload.error().message;
    return std::move(*payload);
}

// Places every package of set into folder, up to the first that fails:
// none when all were placed, else why that one failed.
inline std::optional<std::string> PlaceAll(TORVPackages& set, const fs::path& folder) {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < set.Count(); ++i)
        if (const auto placed = set[i].PlaceInto(folder.string()); !placed) return placed.error().message;
    return std::nullopt;
}

// Text that compresses well and is not all one byte.
inline std::string SampleText(std::size_t size, unsigned seed = 1) {
    static const char* words[] = {"orvana ", "kelmar ", "table ", "index\n", "field ", "клієнт ", "12345 "};
    std::string text;
    unsigned x = seed;
    while (text.size() < size) {
        x = x * 1103515245u + 12345u;
        text += words[(x >> 16) % 7];
    }
    text.resize(size);
    return text;
}

inline std::string Bytes(const void* data, std::size_t size) {
    return std::string(static_cast<const char*>(data), size);
}

// A field of the packed record by value. EXPECT_EQ takes its arguments by
// reference, and a reference to a misaligned field is undefined behaviour.
template <class T>
T Field(T value) {
    return value;
}

inline std::string Int32(std::int32_t value) {
    return Bytes(&value, 4);
}

// A package-set file written byte by byte: the count, the records as given,
// then the payload area.
inline std::string RawSet(std::int32_t count, const std::vector<PackageRecord>& records,
                          const std::string& payloads = {}) {
    std::string bytes = Int32(count);
    for (const PackageRecord& r : records) bytes += Bytes(&r, sizeof r);
    return bytes + payloads;
}

inline PackageRecord Record(std::int32_t kind, const std::string& name, std::uint32_t offset = 0, std::int32_t size = 0,
                            std::uint8_t compressed = 0) {
    PackageRecord r;
    r.Kind = kind;
    SetRecordText(r.Name, name, 31);
    r.Offset = offset;
    r.Size = size;
    r.Compressed = compressed;
    return r;
}

// The payload of one package for the walks that compare two ways of
// reading a set: sound, or damaged in one of the ways a reader refuses.
struct WalkPayload {
    std::string what;
    std::string payload;
    std::uint32_t fileSize;
    bool wrongDigest;  // the digest listed for it is of other bytes
};

inline std::vector<WalkPayload> SoundAndDamagedPayloads() {
    const std::string text = SampleText(300000, 4);
    const std::string zlib = DeflateBytes(text);
    std::string badBody = zlib;
    for (std::size_t i = 100; i < 400; ++i) badBody[i] = static_cast<char>(i);
    const auto size = static_cast<std::uint32_t>(text.size());
    return {
        {"all sound", zlib, size, false},
        {"damaged zlib data", badBody, size, false},
        {"zlib cut short", zlib.substr(0, zlib.size() / 2), size, false},
        {"longer than its record says", zlib, size - 1, false},
        {"digest does not match", zlib, size, true},
    };
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        // The process id keeps two runs of the suite (two checkouts) apart.
        dir_ = fs::temp_directory_path() / ("orv-pack-" + std::to_string(platform::CurrentProcessId()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        // TMPDIR names the temporary folder on POSIX systems, TMP and TEMP
        // on Windows.
        for (const char* variable : kTmpVariables) {
            const char* value = std::getenv(variable);
            oldTmp_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            platform::SetEnv(variable, (dir_ / "tmp").string());
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < oldTmp_.size(); ++i) platform::SetEnv(kTmpVariables[i], oldTmp_[i]);
        oldTmp_.clear();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path Path(const std::string& name) const { return dir_ / name; }
    fs::path TmpDir() const { return dir_ / "tmp"; }

    // Writes the given contents as files and a set of them; returns its path.
    fs::path BuildSet(const std::string& setName,
                      const std::vector<std::tuple<std::int32_t, std::string, std::string, Storage>>& files) {
        fs::create_directories(dir_ / "src");
        std::vector<PackageInput> inputs;
        for (const auto& [kind, name, content, store] : files) {
            WriteBytes(dir_ / "src" / name, content);
            PackageInput in;
            in.Kind = kind;
            in.Name = name;
            in.SourcePath = (dir_ / "src" / name).string();
            in.Store = store;
            in.Version = VersionKeyOf("1.2.3.4");
            inputs.push_back(in);
        }
        const fs::path path = dir_ / setName;
        WritePackageSet(path.string(), inputs);
        return path;
    }

    // Whether a symbolic link can be made here: Windows makes them only for
    // some users, and the C++ library of its GNU toolchain never.
    bool CanMakeLinks() const {
        std::error_code ec;
        fs::create_symlink(dir_ / "src", dir_ / "link-probe", ec);
        fs::remove(dir_ / "link-probe");
        return !ec;
    }

    // Whether files keep the permission bits they are given; Windows keeps
    // only whether a file is read-only, and access in lists of its own.
    bool HasPermissionBits() const {
        const fs::path probe = dir_ / "mode-probe";
        WriteBytes(probe, "");
        const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
        fs::permissions(probe, mode);
        const bool kept = fs::status(probe).permissions() == mode;
        fs::remove(probe);
        return kept;
    }

    // Every entry in folder, also hidden leftovers of an interrupted write.
    static std::vector<std::string> Entries(const fs::path& folder) {
        std::vector<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    static constexpr const char* kTmpVariables[] = {"TMPDIR", "TMP", "TEMP"};
    std::vector<std::optional<std::string>> oldTmp_;
};

}  // namespace orv::test
