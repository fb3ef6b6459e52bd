// Installs from package sets signed by the real orvpack, damaged in every
// way a signed set can be damaged, and checks that a build with a key places
// nothing from a set it does not trust.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/RecordingContext.h"
#include "common/TempEnvironment.h"
#include "engine/InstallUpdate.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

const fs::path kDemo = fs::path(ORV_TEST_DATA) / ".." / ".." / "demo";

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void Shell(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

std::string Orvpack() { return "'" ORV_BIN_DIR "/orvpack' "; }

std::string PublicKeyLine(const fs::path& pub) {
    const std::string text = ReadAll(pub);
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Flips one bit of the byte at position of the file.
void FlipByte(const fs::path& path, std::size_t position) {
    std::string bytes = ReadAll(path);
    ASSERT_LT(position, bytes.size());
    bytes[position] = static_cast<char>(bytes[position] ^ 1);
    WriteAll(path, bytes);
}

// Every regular file below folder, hidden ones included.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    return files;
}

class SignedSetTest : public ::testing::Test {
public:
    // A set of a program, a stored text file and a table, signed with key.
    fs::path BuildSignedSet(const std::string& name, const std::string& content, const fs::path& key) {
        const fs::path files = env_.Path(name + "-files");
        fs::create_directories(files);
        WriteAll(files / "orvana.exe", "program " + content);
        WriteAll(files / "readme.txt", "readme " + content);
        WriteAll(files / "clients.dat", std::string(3000, 'c') + content);
        const std::string manifest = env_.WriteFile(name + ".manifest",
                                                    "10 " + (files / "orvana.exe").string() + " version=1.0.0.1\n"
                                                    "30 " + (files / "readme.txt").string() + " version=1.0.0.1 store\n"
                                                    "20 " + (files / "clients.dat").string() + " version=1.0.0.1\n");
        const fs::path set = env_.Path(name + ".inst");
        Shell(Orvpack() + "build '" + manifest + "' -o '" + set.string() + "'");
        Shell(Orvpack() + "sign '" + set.string() + "' -k '" + key.string() + "'");
        return set;
    }

    TaskResult Install(const fs::path& set, const std::string& publicKey, RecordingContext& context) {
        TaskInput input;
        input.mode = SetupMode::Install;
        input.folders = {env_.Path("app").string(), env_.Path("data").string(), env_.Path("backup").string()};
        input.packageFile = set.string();
        input.wizardPath = env_.WriteFile("wizard/orvsetup", "running wizard");
        input.wizardVersion = "4.2.0.17";
        InstallCalls calls;
        calls.publicKey = publicKey;
        return InstallUpdate(input, context, calls);
    }

    std::vector<std::string> Placed() const {
        auto files = FilesBelow(env_.Path("app"));
        const auto data = FilesBelow(env_.Path("data"));
        files.insert(files.end(), data.begin(), data.end());
        return files;
    }

    TempEnvironment env_;
    const fs::path demoKey_ = kDemo / "demo.key";
    const std::string demoPublic_ = PublicKeyLine(kDemo / "demo.pub");
};

TEST_F(SignedSetTest, AGoodSetIsInstalledAndEveryDamageIsRefusedBeforeAFileIsPlaced) {
    struct Case {
        const char* name;
        // Damages the set at set (its .sums and signature beside it).
        std::function<void(SignedSetTest& test, const fs::path& set)> damage;
        const char* reason;  // empty: the set is good
    };
    const auto sums = [](const fs::path& set) { return fs::path(set.string() + ".sums"); };
    const auto signature = [](const fs::path& set) { return fs::path(set.string() + ".sums.minisig"); };
    const Case cases[] = {
        {"good", [](SignedSetTest&, const fs::path&) {}, ""},
        // A byte of the first record's name.
        {"directory", [](SignedSetTest&, const fs::path& set) { FlipByte(set, 4 + 4 + 2); },
         "the set's directory does not match its signed digest"},
        // A byte in the middle of the payload that is placed first, so
        // that nothing could have been placed before it.
        {"payload",
         [](SignedSetTest&, const fs::path& set) {
             TORVPackages packages;
             ASSERT_TRUE(packages.LoadFromFile(set.string()));
             const TPackageRecord& first = packages[0].Record;
             packages.Reset(PackageSource::None);
             FlipByte(set, first.Offset + static_cast<std::size_t>(first.Size) / 2);
         },
         "does not match its signed digest"},
        {"sums", [&](SignedSetTest&, const fs::path& set) { FlipByte(sums(set), 80); },
         "the signature does not match the signed file"},
        // One base64 character of the signature itself, inside the bytes of
        // the Ed25519 signature.
        {"signature",
         [&](SignedSetTest&, const fs::path& set) {
             std::string text = ReadAll(signature(set));
             const std::size_t at = text.find('\n') + 40;
             text[at] = text[at] == 'A' ? 'B' : 'A';
             WriteAll(signature(set), text);
         },
         "the signature does not match the signed file"},
        {"another key",
         [&](SignedSetTest& test, const fs::path& set) {
             const fs::path key = test.env_.Path("other.key");
             Shell("minisign -G -W -p '" + test.env_.Path("other.pub").string() + "' -s '" + key.string() + "'");
             Shell(Orvpack() + "sign '" + set.string() + "' -k '" + key.string() + "'");
         },
         "the signature was made by another key"},
        {"sums of another set",
         [&](SignedSetTest& test, const fs::path& set) {
             const fs::path other = test.BuildSignedSet("other", "other content", test.demoKey_);
             fs::copy_file(sums(other), sums(set), fs::copy_options::overwrite_existing);
             fs::copy_file(signature(other), signature(set), fs::copy_options::overwrite_existing);
         },
         "the set's directory does not match its signed digest"},
        {"no sums", [&](SignedSetTest&, const fs::path& set) { fs::remove(sums(set)); },
         "the .sums file beside the set cannot be read"},
        {"no signature", [&](SignedSetTest&, const fs::path& set) { fs::remove(signature(set)); },
         "the signature of the .sums file cannot be read"},
        {"trusted comment",
         [&](SignedSetTest&, const fs::path& set) {
             std::string text = ReadAll(signature(set));
             const std::size_t at = text.find("trusted comment: timestamp:");
             ASSERT_NE(at, std::string::npos);
             text.insert(at + 17, "x");
             WriteAll(signature(set), text);
         },
         "the trusted comment does not match its signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(env_.Path("app"), ec);
        fs::remove_all(env_.Path("data"), ec);
        const fs::path set = BuildSignedSet("set", "release", demoKey_);
        c.damage(*this, set);

        RecordingContext context;
        const TaskResult result = Install(set, demoPublic_, context);
        if (std::string(c.reason).empty()) {
            EXPECT_TRUE(result.Succeeded()) << context.Text();
            EXPECT_EQ(ReadAll(env_.Path("app/readme.txt")), "readme release");
            EXPECT_EQ(Placed().size(), 3u);
            continue;
        }
        EXPECT_EQ(result.outcome, TaskOutcome::Failed) << context.Text();
        EXPECT_NE(context.Text().find(c.reason), std::string::npos) << context.Text();
        EXPECT_EQ(Placed(), std::vector<std::string>{}) << context.Text();
    }
}

TEST_F(SignedSetTest, ABuildWithoutAKeyWarnsOnceAndABuildWithOneRefusesAnUnsignedSet) {
    const fs::path set = BuildSignedSet("set", "release", demoKey_);
    fs::remove(set.string() + ".sums");
    fs::remove(set.string() + ".sums.minisig");

    RecordingContext unchecked;
    ASSERT_TRUE(Install(set, "", unchecked).Succeeded()) << unchecked.Text();
    const auto warnings = std::count_if(unchecked.lines.begin(), unchecked.lines.end(),
                                        [](const std::string& line) { return line == kUncheckedSetsWarning; });
    EXPECT_EQ(warnings, 1);

    fs::remove_all(env_.Path("app"));
    fs::remove_all(env_.Path("data"));
    RecordingContext refused;
    EXPECT_EQ(Install(set, demoPublic_, refused).outcome, TaskOutcome::Failed);
    EXPECT_NE(refused.Text().find("Пакети даних відхилено, бо їх підпис не підтверджено"), std::string::npos)
        << refused.Text();
    EXPECT_EQ(refused.Text().find(kUncheckedSetsWarning), std::string::npos);
    EXPECT_EQ(Placed(), std::vector<std::string>{});
}

TEST_F(SignedSetTest, AKeyMadeByMinisignSignsSetsThatABuildWithItsPublicKeyInstalls) {
    const fs::path key = env_.Path("own.key"), pub = env_.Path("own.pub");
    Shell("minisign -G -W -p '" + pub.string() + "' -s '" + key.string() + "'");
    const fs::path set = BuildSignedSet("set", "release", key);

    RecordingContext context;
    EXPECT_TRUE(Install(set, PublicKeyLine(pub), context).Succeeded()) << context.Text();
    EXPECT_EQ(Placed().size(), 3u);

    // The demo key's build does not take it.
    fs::remove_all(env_.Path("app"));
    fs::remove_all(env_.Path("data"));
    RecordingContext demo;
    EXPECT_EQ(Install(set, demoPublic_, demo).outcome, TaskOutcome::Failed);
    EXPECT_EQ(Placed(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orv::test
