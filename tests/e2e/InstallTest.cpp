// The real wizard installs and updates Orvana from the demo package sets,
// without a screen, in a home and system root of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/TempEnvironment.h"
#include "platform/ChildProcess.h"
#include "util/XmlPacket.h"

namespace fs = std::filesystem;
using orv::platform::ChildProcess;

namespace {

const fs::path kDemo = fs::path(ORV_TEST_DATA) / ".." / ".." / "demo";
const fs::path kBin = ORV_BIN_DIR;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Paths of every file below folder, relative to it, sorted.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// Folders outside the test's own that a wrong location would write into.
std::vector<fs::path> OutsidePlaces() {
    std::vector<fs::path> places = {"/opt/Kelmar", "/var/lib/kelmar", "/usr/local/share/applications/Kelmar"};
    if (const char* home = std::getenv("HOME")) {
        places.push_back(fs::path(home) / ".config/kelmar");
        places.push_back(fs::path(home) / ".local/share/applications/Kelmar");
        places.push_back(fs::path(home) / ".local/share/Kelmar");
    }
    return places;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const fs::path& place : OutsidePlaces()) outsideBefore_.push_back(FilesBelow(place));
        env_ = temp_.ChildEnvironment();
        env_.push_back("QT_QPA_PLATFORM=offscreen");
        env_.push_back("LANG=C.UTF-8");
        // Nothing may reach the network: the download server is a closed
        // port on this machine.
        env_.push_back("ORVSETUP_SERVER=127.0.0.1:9");
        if (const char* path = std::getenv("PATH")) env_.push_back(std::string("PATH=") + path);
        wizardDir_ = temp_.Root() / "wizard";
        fs::create_directories(wizardDir_);
        fs::copy_file(kBin / "orvsetup", wizardDir_ / "orvsetup");
        appDir_ = temp_.Root() / "apps" / "Orvana";
    }
    void TearDown() override {
        // The home and system root of the test were the only places touched.
        const std::vector<fs::path> places = OutsidePlaces();
        for (std::size_t i = 0; i < places.size(); ++i)
            EXPECT_EQ(FilesBelow(places[i]), outsideBefore_[i]) << places[i];
    }

    // Builds a demo recipe into a set file with the real orvpack.
    fs::path BuildSet(const std::string& manifest, const fs::path& out) {
        fs::create_directories(out.parent_path());
        const std::string command = "cd '" + kDemo.string() + "' && '" + (kBin / "orvpack").string() + "' build " +
                                    manifest + " -o '" + out.string() + "' >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    struct Run {
        int exitCode;
        std::string out, err;
    };
    Run Wizard(const std::vector<std::string>& args) {
        ChildProcess child(wizardDir_ / "orvsetup", args, env_);
        EXPECT_TRUE(child.Started());
        const auto code = child.WaitExit(std::chrono::seconds(120));
        EXPECT_TRUE(code.has_value()) << "the wizard did not end";
        return {code.value_or(-1), child.Stdout(), child.Stderr()};
    }

    orv::test::TempEnvironment temp_;
    std::vector<std::string> env_;
    fs::path wizardDir_, appDir_;
    std::vector<std::vector<std::string>> outsideBefore_;
};

TEST_F(InstallTest, InstallPlacesEveryPackageByteExactAndWritesItsRecord) {
    const fs::path set = BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    const Run run = Wizard({"/install", "/dir=" + appDir_.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Встановлення застосунку «Orvana»\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Встановлення застосунку завершено !"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("...Помилка"), std::string::npos) << run.out;

    // Every package as orvpack extracts it: the database files below Data,
    // everything else in the application folder.
    const fs::path extracted = temp_.Root() / "extracted";
    ASSERT_EQ(std::system(("'" + (kBin / "orvpack").string() + "' extract '" + set.string() + "' '" +
                           extracted.string() + "' >/dev/null")
                              .c_str()),
              0);
    const std::vector<std::string> files = FilesBelow(extracted);
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        fs::path installed = appDir_ / file;
        if (!fs::exists(installed)) installed = appDir_ / "Data" / file;
        ASSERT_TRUE(fs::exists(installed)) << file;
        EXPECT_EQ(ReadAll(installed), ReadAll(extracted / file)) << file;
    }
    EXPECT_EQ(fs::status(appDir_ / "orvana.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    // The record's checksum is the packet checksum of its text as it was
    // rendered with the seed in place of the checksum.
    const std::string record = ReadAll(appDir_ / "orvsetup.uninst");
    std::smatch stored;
    ASSERT_TRUE(std::regex_search(record, stored, std::regex("checksum=\"(-?[0-9]+)\""))) << record;
    const std::string seeded =
        stored.prefix().str() + "checksum=\"" + std::to_string(static_cast<std::int32_t>(orv::ChecksumSeed)) + "\"" +
        stored.suffix().str();
    EXPECT_EQ(static_cast<std::int32_t>(orv::PacketCrc(seeded)), std::stoi(stored[1].str()));
    EXPECT_NE(record.find("NameValue=\"orvsetup.uninst\""), std::string::npos) << "the record names itself";
}

TEST_F(InstallTest, UpdatePlacesOnlyWhatIsNewerAndThenNothing) {
    BuildSet("orvana.manifest", wizardDir_ / "orvana.inst");
    // Into the folder the wizard proposes: the system-wide one, since the
    // test's system root can be written.
    appDir_ = temp_.Root() / "system" / "opt" / "Kelmar" / "Orvana";
    ASSERT_EQ(Wizard({"/install"}).exitCode, 0);
    ASSERT_TRUE(fs::exists(appDir_ / "orvana.exe"));
    const std::string oldExe = ReadAll(appDir_ / "orvana.exe");
    const std::string readme = ReadAll(appDir_ / "readme.txt");

    const fs::path update = BuildSet("update.manifest", temp_.Root() / "sets" / "update.inst");
    Run run = Wizard({"/update", update.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Копіювання файлу '" + (appDir_ / "orvana.exe").string() + "' ...OK"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Оновлення застосунку завершено !"), std::string::npos) << run.out;
    EXPECT_NE(ReadAll(appDir_ / "orvana.exe"), oldExe);
    EXPECT_EQ(ReadAll(appDir_ / "readme.txt"), readme) << "application files are never updated";

    run = Wizard({"/update", update.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Нові пакети даних для оновлення відсутні !"), std::string::npos) << run.out;
}

TEST_F(InstallTest, InstallWithoutASetFailsWithoutTouchingTheNetwork) {
    const Run run = Wizard({"/install", "/dir=" + appDir_.string()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_FALSE(fs::exists(appDir_ / "orvsetup.uninst"));
}

}  // namespace
