// Installs from package sets signed by the real orvpack, damaged in every
// way a signed set can be damaged, read from a file or received from a
// server on loopback, and checks that a build with a key places nothing from
// a set it does not trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "common/RangeServer.h"
#include "common/RecordingContext.h"
#include "common/TempEnvironment.h"
#include "engine/InstallUpdate.h"
#include "platform/ChildProcess.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

const fs::path kDemo = fs::path(ORV_TEST_DATA) / ".." / ".." / "demo";
// A second key pair, made by minisign, that no build trusts.
const fs::path kOtherKey = fs::path(ORV_TEST_DATA) / "keys" / "other.key";
const fs::path kOtherPublic = fs::path(ORV_TEST_DATA) / "keys" / "other.pub";

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs the built orvpack with args; a failure fails the test.
void Orvpack(const std::vector<std::string>& args) {
    platform::ChildProcess orvpack(fs::path(ORV_BIN_DIR) / "orvpack", args, {});
    EXPECT_EQ(orvpack.WaitExit(), 0) << orvpack.Stderr();
}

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
    // A set of a program, two stored text files of the same length and a
    // table, signed with key.
    fs::path BuildSignedSet(const std::string& name, const std::string& content, const fs::path& key) {
        const fs::path files = env_.Path(name + "-files");
        fs::create_directories(files);
        WriteAll(files / "orvana.exe", "program " + content);
        WriteAll(files / "readme.txt", "readme " + content);
        WriteAll(files / "manual.txt", "manual " + content);
        WriteAll(files / "clients.dat", std::string(3000, 'c') + content);
        const std::string manifest =
            env_.WriteFile(name + ".manifest", "10 " + (files / "orvana.exe").string() +
                                                   "\n"
                                                   "30 " +
                                                   (files / "readme.txt").string() +
                                                   " version=1.0.0.1 store\n"
                                                   "30 " +
                                                   (files / "manual.txt").string() +
                                                   " version=1.0.0.1 store\n"
                                                   "20 " +
                                                   (files / "clients.dat").string() + " version=1.0.0.1\n");
        const fs::path set = env_.Path(name + ".inst");
        Orvpack({"build", manifest, "-o", set.string()});
        Orvpack({"sign", set.string(), "-k", key.string()});
        return set;
    }

    // Installs from the set at set, or, with fromServer, from a server on
    // loopback that serves it and whichever of its .sums and signature are
    // beside it.
    TaskResult Install(const fs::path& set, const std::string& publicKey, RecordingContext& context,
                       bool fromServer = false) {
        TaskInput input;
        input.mode = SetupMode::Install;
        input.folders = {env_.Path("app").string(), env_.Path("data").string(), env_.Path("backup").string()};
        std::optional<RangeServer> server;
        if (fromServer) {
            server.emplace(ReadAll(set));
            for (const char* suffix : {".sums", ".sums.minisig"})
                if (fs::exists(set.string() + suffix))
                    server->ServeFile(std::string(kSetPath) + suffix, ReadAll(set.string() + suffix));
            env_.Set("ORVSETUP_SERVER", "127.0.0.1:" + std::to_string(server->Port()));
        } else {
            input.packageFile = set.string();
        }
        input.wizardPath = env_.WriteFile("wizard/orvsetup", "running wizard");
        input.wizardVersion = "4.2.0.17";
        InstallCalls calls;
        calls.publicKey = publicKey;
        TaskResult result = InstallUpdate(input, context, calls);
        if (server) served_ = server->Requests();
        return result;
    }

    std::vector<std::string> Placed() const {
        auto files = FilesBelow(env_.Path("app"));
        const auto data = FilesBelow(env_.Path("data"));
        files.insert(files.end(), data.begin(), data.end());
        return files;
    }

    TempEnvironment env_;
    std::vector<TServedRequest> served_;  // by the server of the last install from one
    const fs::path demoKey_ = kDemo / "demo.key";
    const std::string demoPublic_ = PublicKeyLine(kDemo / "demo.pub");
};

// Swaps the stored bytes of readme.txt and manual.txt, which are of the
// same length: the directory stays as signed.
void SwapPayloads(const fs::path& set) {
    TORVPackages packages;
    ASSERT_TRUE(packages.LoadFromFile(set.string()));
    // The record's fields are packed: they are read by value.
    const std::int64_t a = packages.FindByName("readme.txt").at(0)->Record.Offset;
    const std::int64_t b = packages.FindByName("manual.txt").at(0)->Record.Offset;
    const std::int64_t size = packages.FindByName("readme.txt").at(0)->Record.Size;
    const std::int64_t otherSize = packages.FindByName("manual.txt").at(0)->Record.Size;
    ASSERT_EQ(size, otherSize);
    packages.Reset(PackageSource::None);
    std::string bytes = ReadAll(set);
    std::swap_ranges(bytes.begin() + a, bytes.begin() + a + size, bytes.begin() + b);
    WriteAll(set, bytes);
}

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
             const PackageRecord first = packages[0].Record;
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
         [&](SignedSetTest&, const fs::path& set) {
             Orvpack({"sign", set.string(), "-k", kOtherKey.string()});
         },
         "the signature was made by another key"},
        {"sums of another set",
         [&](SignedSetTest& test, const fs::path& set) {
             const fs::path other = test.BuildSignedSet("other", "other content", test.demoKey_);
             WriteAll(sums(set), ReadAll(sums(other)));
             WriteAll(signature(set), ReadAll(signature(other)));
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
        {"payloads swapped", [](SignedSetTest&, const fs::path& set) { SwapPayloads(set); },
         "does not match its signed digest"},
    };
    for (const bool fromServer : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fromServer ? " from the server" : " from a file"));
            std::error_code ec;
            fs::remove_all(env_.Path("app"), ec);
            fs::remove_all(env_.Path("data"), ec);
            const fs::path set = BuildSignedSet("set", "release", demoKey_);
            c.damage(*this, set);

            RecordingContext context;
            const TaskResult result = Install(set, demoPublic_, context, fromServer);
            if (std::string(c.reason).empty()) {
                EXPECT_TRUE(result.Succeeded()) << context.Text();
                EXPECT_EQ(ReadAll(env_.Path("app/readme.txt")), "readme release");
                EXPECT_EQ(ReadAll(env_.Path("app/manual.txt")), "manual release");
                EXPECT_EQ(Placed().size(), 4u);
                if (fromServer) {
                    // The signature costs two small requests; the set itself
                    // comes in ranges only, the count, the directory and the
                    // payloads, those that follow each other in one request.
                    std::vector<std::string> targets;
                    for (const TServedRequest& r : served_)
                        if (r.Range.empty()) targets.push_back(r.Target);
                    EXPECT_EQ(targets, (std::vector<std::string>{std::string(kSetPath) + ".sums",
                                                                 std::string(kSetPath) + ".sums.minisig"}));
                    EXPECT_LE(served_.size(), 2u + 2u + 4u);
                }
                continue;
            }
            EXPECT_EQ(result.outcome, TaskOutcome::Failed) << context.Text();
            EXPECT_NE(context.Text().find(c.reason), std::string::npos) << context.Text();
            // A payload is checked as it is read, so files whose payloads came
            // before the bad one may be in place: each is on the list that the
            // wizard's roll-back removes, and the bad one is not among them.
            std::vector<std::string> left = Placed();
            std::erase_if(left, [&](const std::string& path) {
                return std::any_of(result.placedItems.begin(), result.placedItems.end(), [&](const PlacedItem& item) {
                    return item.PlaceType == PlaceKind::File &&
                           fs::path(item.NameRoot) / item.NameValue == fs::path(path);
                });
            });
            EXPECT_EQ(left, std::vector<std::string>{}) << context.Text();
            EXPECT_FALSE(fs::exists(env_.Path("app/manual.txt")));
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
    const fs::path set = BuildSignedSet("set", "release", kOtherKey);

    RecordingContext context;
    EXPECT_TRUE(Install(set, PublicKeyLine(kOtherPublic), context).Succeeded()) << context.Text();
    EXPECT_EQ(Placed().size(), 4u);

    // The demo key's build does not take it.
    fs::remove_all(env_.Path("app"));
    fs::remove_all(env_.Path("data"));
    RecordingContext demo;
    EXPECT_EQ(Install(set, demoPublic_, demo).outcome, TaskOutcome::Failed);
    EXPECT_EQ(Placed(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orv::test
