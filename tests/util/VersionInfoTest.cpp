#include "util/VersionInfo.h"

#include "platform/Paths.h"
#include "util/StringUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace orv {
namespace {

const std::string kPe = std::string(ORV_TEST_DATA) + "/pe/";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempFile {
public:
    // Named for this run too: test runs of other checkouts may use the same
    // temporary folder at the same moment.
    explicit TempFile(const std::string& name)
        : path_(fs::temp_directory_path() / ("orv-ver-" + std::to_string(std::random_device{}()) + "-" + name)) {}
    ~TempFile() { fs::remove(path_); }
    const fs::path& Path() const { return path_; }
    std::string Write(std::string_view bytes) {
        // A new file each time: rewriting one in place makes some file
        // systems flush it to disk, which is slow over thousands of writes.
        fs::remove(path_);
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path_.string();
    }

private:
    fs::path path_;
};

TEST(VersionInfoTest, ReadsValuesOfPeVersionTables) {
    struct Case {
        const char* file;
        const char* valuePath;
        const char* expected;
    };
    const Case cases[] = {
        {"version_uk.exe", kFileVersionPath, "3.1.4.159"},
        {"version_uk64.exe", kFileVersionPath, "3.1.4.159"},
        {"version_uk.exe", "\\StringFileInfo\\042204E3\\FileDescription", "Установник застосунку «Orvana»"},
        {"version_uk.exe", "\\StringFileInfo\\042204E3\\ProductName", "Орвана"},
        {"version_uk.exe", "\\stringfileinfo\\042204e3\\fileversion", "3.1.4.159"},
        // The other table of the same file answers only when asked for.
        {"version_uk.exe", "\\StringFileInfo\\040904B0\\FileVersion", "9.9.9.9"},
        // Absent: the value, the Ukrainian table, the whole version resource.
        {"version_uk.exe", "\\StringFileInfo\\042204E3\\LegalCopyright", ""},
        {"version_uk.exe", "\\StringFileInfo\\042204E3", ""},
        {"version_uk.exe", "\\VarFileInfo\\Translation", ""},
        {"version_en_only.exe", kFileVersionPath, ""},
        {"version_none.exe", kFileVersionPath, ""},
        {"missing.exe", kFileVersionPath, ""},
        {"make_fixture.py", kFileVersionPath, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionInfoValue(kPe + c.file, c.valuePath), c.expected) << c.file << " " << c.valuePath;
}

// Every prefix of the file, and the file with any one byte damaged, must be
// read without going past the data; a prefix either still holds the whole
// value or gives nothing.

// Only the version resource is read, however large the resource section
// that holds it (a program's pictures and sounds live there too).
TEST(VersionInfoTest, AHugeResourceSectionStillGivesItsVersion) {
    std::string bytes = ReadAll(kPe + "version_uk.exe");
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    const std::size_t pe = u32(0x3C);
    const std::size_t section = pe + 24 + (u32(pe + 20) & 0xFFFF);  // the only section: .rsrc
    ASSERT_EQ(bytes.substr(section, 5), ".rsrc");
    const std::uint32_t huge = 96u << 20;
    std::memcpy(bytes.data() + section + 8, &huge, 4);   // VirtualSize
    std::memcpy(bytes.data() + section + 16, &huge, 4);  // SizeOfRawData
    TempFile file("huge-rsrc.exe");
    file.Write(bytes);
    // The file grows without taking the space: the added bytes are a hole.
    fs::resize_file(file.Path(), u32(section + 20) + std::uint64_t{huge});
    EXPECT_EQ(VersionInfoValue(file.Path().string(), kFileVersionPath), "3.1.4.159");
}

TEST(VersionInfoTest, TruncatedOrDamagedPeFilesAreReadSafely) {
    const std::string good = ReadAll(kPe + "version_uk.exe");
    ASSERT_FALSE(good.empty());
    TempFile file("damaged.exe");
    for (std::size_t length = 0; length < good.size(); ++length) {
        const std::string value = VersionInfoValue(file.Write(good.substr(0, length)), kFileVersionPath);
        EXPECT_TRUE(value.empty() || value == "3.1.4.159") << "length " << length << ": " << value;
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (const char damage : {'\xFF', '\x00', '\x7F'}) {
            std::string bad = good;
            bad[i] = damage;
            VersionInfoValue(file.Write(bad), kFileVersionPath);
        }
    }
}

TEST(VersionInfoTest, ProgramsOfThisProjectCarryTheProjectVersion) {
    const std::string own = OwnVersionInfoValue(kFileVersionPath);
    const auto parts = SplitText(own, '.');
    ASSERT_EQ(parts.size(), 4u) << own;
    for (const auto& part : parts) EXPECT_EQ(part.find_first_not_of("0123456789"), std::string::npos) << own;
    EXPECT_EQ(OwnVersionInfoValue("\\StringFileInfo\\042204E3\\CompanyName"), "Kelmar");
    EXPECT_EQ(OwnVersionInfoValue("\\StringFileInfo\\040904B0\\FileVersion"), "");

    const fs::path wizard = fs::path(ORV_BIN_DIR "/orvsetup" ORV_EXE_SUFFIX);
    if (fs::exists(wizard)) {
        EXPECT_EQ(VersionInfoValue(wizard.string(), kFileVersionPath), own);
    }
}

TEST(VersionInfoTest, TruncatedElfProgramGivesNothing) {
    const std::string self = ReadAll(platform::ExecutablePath());
    if (!self.starts_with("\x7f"
                          "ELF"))
        GTEST_SKIP() << "this program is no ELF file";
    ASSERT_GT(self.size(), 4096u);
    TempFile file("self");
    EXPECT_FALSE(VersionInfoValue(file.Write(self), kFileVersionPath).empty());
    // The section table sits at the end of the file, so any cut loses it.
    for (const std::size_t length : {self.size() - 1, self.size() / 2, std::size_t{64}, std::size_t{20}}) {
        EXPECT_EQ(VersionInfoValue(file.Write(self.substr(0, length)), kFileVersionPath), "") << length;
    }
}

}  // namespace
}  // namespace orv
