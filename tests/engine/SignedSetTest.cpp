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
#include <map>
#include <optional>

#include "common/RangeServer.h"
#include "common/RecordingContext.h"
#include "common/TempEnvironment.h"
#include "engine/InstallUpdate.h"
#include "packages/Minisign.h"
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

    // A release of the application: the built stand-in of its main program
    // (program: "orvana.exe" of the project's version, or "orvana-next.exe"
    // one version later), a readme and a patch library, signed with the
    // demo key and whatever options are given to orvpack sign.
    fs::path BuildRelease(const std::string& name, const std::string& program,
                          const std::vector<std::string>& signOptions = {}) {
        const fs::path files = env_.Path(name + "-files");
        fs::create_directories(files);
        WriteAll(files / "readme.txt", "readme " + name);
        WriteAll(files / "orvpatch.dll", "patch " + name);
        // orvpack finds the programs beside itself.
        const std::string main = "{bin}/" + program;
        const std::string manifest =
            env_.WriteFile(name + ".manifest", "10 " + main + " name=orvana.exe\n30 " +
                                                   (files / "readme.txt").string() + " version=1.0.0.1 store\n70 " +
                                                   (files / "orvpatch.dll").string() + " version=1.0.0.1 store\n");
        const fs::path set = env_.Path(name + ".inst");
        Orvpack({"build", manifest, "-o", set.string()});
        std::vector<std::string> sign = {"sign", set.string(), "-k", demoKey_.string()};
        sign.insert(sign.end(), signOptions.begin(), signOptions.end());
        Orvpack(sign);
        return set;
    }

    // Updates the installation from the set with the demo key's build; the
    // patch library's runs are counted, and it reports patched.
    TaskResult Update(const fs::path& set, RecordingContext& context) {
        TaskInput input;
        input.mode = SetupMode::UpdateFromFile;
        input.folders = {env_.Path("app").string(), env_.Path("data").string(), env_.Path("backup").string()};
        input.packageFile = set.string();
        input.wizardPath = env_.WriteFile("wizard/orvsetup", "running wizard");
        input.wizardVersion = "4.2.0.17";
        InstallCalls calls;
        calls.publicKey = demoPublic_;
        calls.runPatchLibrary = [this](const std::string&, const std::string&, int, int) -> Result<void> {
            ++patchRuns_;
            if (!patchSucceeds_) return Fail("the patch library reported failure");
            return {};
        };
        return InstallUpdate(input, context, calls);
    }

    // Every file of the installation with its content.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const std::string& path : Placed()) files[path] = ReadAll(path);
        return files;
    }

    TempEnvironment env_;
    int patchRuns_ = 0;
    bool patchSucceeds_ = true;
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
         "перелік пакетів набору не збігається з підписаним відбитком"},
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
         "не збігаються з підписаним відбитком"},
        {"sums", [&](SignedSetTest&, const fs::path& set) { FlipByte(sums(set), 80); },
         "підпис не відповідає підписаному файлу"},
        // One base64 character of the signature itself, inside the bytes of
        // the Ed25519 signature.
        {"signature",
         [&](SignedSetTest&, const fs::path& set) {
             std::string text = ReadAll(signature(set));
             const std::size_t at = text.find('\n') + 40;
             text[at] = text[at] == 'A' ? 'B' : 'A';
             WriteAll(signature(set), text);
         },
         "підпис не відповідає підписаному файлу"},
        {"another key",
         [&](SignedSetTest&, const fs::path& set) {
             Orvpack({"sign", set.string(), "-k", kOtherKey.string()});
         },
         "підпис зроблено іншим ключем"},
        {"sums of another set",
         [&](SignedSetTest& test, const fs::path& set) {
             const fs::path other = test.BuildSignedSet("other", "other content", test.demoKey_);
             WriteAll(sums(set), ReadAll(sums(other)));
             WriteAll(signature(set), ReadAll(signature(other)));
         },
         "перелік пакетів набору не збігається з підписаним відбитком"},
        {"no sums", [&](SignedSetTest&, const fs::path& set) { fs::remove(sums(set)); },
         "файл .sums поруч із набором не вдалося прочитати"},
        {"no signature", [&](SignedSetTest&, const fs::path& set) { fs::remove(signature(set)); },
         "підпис файлу .sums не вдалося прочитати"},
        {"trusted comment",
         [&](SignedSetTest&, const fs::path& set) {
             std::string text = ReadAll(signature(set));
             const std::size_t at = text.find("trusted comment: timestamp:");
             ASSERT_NE(at, std::string::npos);
             text.insert(at + 17, "x");
             WriteAll(signature(set), text);
         },
         "довірений коментар не відповідає підпису"},
        {"payloads swapped", [](SignedSetTest&, const fs::path& set) { SwapPayloads(set); },
         "не збігаються з підписаним відбитком"},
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

// The list names the release a set brings. An older release is refused as
// an update, whoever signed it; the same release applied again places
// nothing and does not run its patch library a second time; a release
// signed before lists named their version is taken as it was.
TEST_F(SignedSetTest, AnOlderSetIsRefusedAndAPatchLibraryRunsOnceForEachVersion) {
    const fs::path older = BuildRelease("older", "orvana.exe");
    const fs::path newer = BuildRelease("newer", "orvana-next.exe");
    RecordingContext installed;
    ASSERT_TRUE(Install(older, demoPublic_, installed).Succeeded()) << installed.Text();

    const std::string patch = Native(env_.Path("app/orvpatch.dll").string());
    const std::string skipped =
        "Бібліотеку '" + patch + "' не виконано, бо базу даних уже оновлено для версії застосунку 4.2.1.0";
    const auto lines = [](const RecordingContext& c, const std::string& line) {
        return std::count(c.lines.begin(), c.lines.end(), line);
    };
    // A library that reports failure may be tried again with the same
    // set; once it has patched, the same set no longer runs it.
    const struct {
        bool patchSucceeds;
        int runs;  // so far
        bool skipped;
    } rounds[] = {{false, 1, false}, {true, 2, false}, {true, 2, true}, {true, 2, true}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.runs);
        patchSucceeds_ = round.patchSucceeds;
        RecordingContext context;
        ASSERT_TRUE(Update(newer, context).Succeeded()) << context.Text();
        EXPECT_EQ(patchRuns_, round.runs) << context.Text();
        EXPECT_EQ(lines(context, skipped), round.skipped ? 1 : 0) << context.Text();
        EXPECT_EQ(lines(context, "Вилучення файлу '" + patch + "' ...OK"), 1) << context.Text();
        EXPECT_FALSE(fs::exists(env_.Path("app/orvpatch.dll")));
        EXPECT_EQ(context.lines.back(), "Оновлення застосунку завершено !");
    }
    EXPECT_EQ(ReadAll(env_.Path("app/orvana.exe")), ReadAll(fs::path(ORV_BIN_DIR) / "orvana-next.exe"));
    EXPECT_NE(ReadAll(env_.Path("app/Orvana.ini")).find("PatchedFor=4.2.1.0"), std::string::npos);

    // The older release, signed as it is now, is refused before anything
    // is written.
    const auto before = Snapshot();
    RecordingContext refused;
    EXPECT_EQ(Update(older, refused).outcome, TaskOutcome::Failed);
    EXPECT_EQ(lines(refused, "Пакети даних відхилено, бо їх версія 4.2.0.17 старіша за встановлену 4.2.1.0"), 1)
        << refused.Text();
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(patchRuns_, 2);

    // The same release with its list as sets were signed before lists
    // named a version: it is taken as it was then, and what it delivers is
    // older, so its main program stays out and its patch library does not
    // run.
    const std::string sums = older.string() + ".sums";
    std::string text = ReadAll(sums);
    const std::size_t version = text.find("\nversion ");
    ASSERT_NE(version, std::string::npos);
    text.erase(version + 1, text.find('\n', version + 1) - version);
    WriteAll(sums, text);
    std::string why;
    const auto key = ParseMinisignSecretKey(ReadAll(demoKey_), why);
    ASSERT_TRUE(key) << why;
    WriteAll(sums + ".minisig", MinisignSign(*key, text, "an old list"));
    RecordingContext legacy;
    EXPECT_TRUE(Update(older, legacy).Succeeded()) << legacy.Text();
    EXPECT_EQ(lines(legacy, skipped), 1) << legacy.Text();
    EXPECT_EQ(patchRuns_, 2);
    EXPECT_EQ(ReadAll(env_.Path("app/orvana.exe")), ReadAll(fs::path(ORV_BIN_DIR) / "orvana-next.exe"));
}

// A settings file that cannot be written keeps no version: the protocol
// says so, and the next delivery runs the library again.
TEST_F(SignedSetTest, AVersionThatCannotBeKeptIsSaidAndTheLibraryRunsAgain) {
    RecordingContext installed;
    ASSERT_TRUE(Install(BuildRelease("older", "orvana.exe"), demoPublic_, installed).Succeeded()) << installed.Text();
    const fs::path settings = env_.Path("app/Orvana.ini");
    WriteAll(settings, "[Setup]\r\nRadioInstall=1\r\n");
    fs::permissions(settings, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path newer = BuildRelease("newer", "orvana-next.exe");
    for (const int runs : {1, 2}) {
        RecordingContext context;
        ASSERT_TRUE(Update(newer, context).Succeeded()) << context.Text();
        EXPECT_EQ(patchRuns_, runs);
        EXPECT_NE(context.Text().find("Не вдалося записати у файл '" + Native(settings.string()) +
                                      "', що базу даних оновлено для версії 4.2.1.0"),
                  std::string::npos)
            << context.Text();
    }
    EXPECT_EQ(ReadAll(settings), "[Setup]\r\nRadioInstall=1\r\n");
    fs::permissions(settings, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(SignedSetTest, ASetPastItsLastDayIsRefusedBeforeAFileIsPlaced) {
    const struct {
        const char* lastDay;
        bool taken;
    } cases[] = {{"2000-01-01", false}, {"9999-12-31", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastDay);
        std::error_code ec;
        fs::remove_all(env_.Path("app"), ec);
        fs::remove_all(env_.Path("data"), ec);
        const fs::path set = BuildRelease(std::string("release-") + c.lastDay, "orvana.exe", {"-e", c.lastDay});
        RecordingContext context;
        const TaskResult result = Install(set, demoPublic_, context);
        if (c.taken) {
            EXPECT_TRUE(result.Succeeded()) << context.Text();
            continue;
        }
        EXPECT_EQ(result.outcome, TaskOutcome::Failed);
        EXPECT_NE(context.Text().find("Пакети даних відхилено, бо строк їх дії сплив 01.01.2000"), std::string::npos)
            << context.Text();
        EXPECT_EQ(Placed(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace orv::test
