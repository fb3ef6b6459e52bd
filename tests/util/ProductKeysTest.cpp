#include "util/ProductKeys.h"

#include "common/TempEnvironment.h"
#include "platform/ForkedChild.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv {
namespace {

using platform::Registry;
using platform::RegistryAccess;
using platform::RegistryFailure;
using platform::RegistryRoot;
using platform::RegistryType;
using platform::RegistryValue;

constexpr const char* kKey = "\\Software\\Kelmar\\Orvana";

void Write(RegistryRoot root, const std::string& name, const RegistryValue& value) {
    auto reg = Registry::Open(root, RegistryAccess::Write);
    ASSERT_NE(reg, nullptr);
    ASSERT_TRUE(reg->WriteValue(kKey, name, value));
}

RegistryValue Sz(const std::string& text) {
    return {RegistryType::String, text};
}

std::string DumpOf(RegistryRoot root) {
    const auto reg = Registry::Open(root, RegistryAccess::Read);
    return reg ? reg->Dump() : std::string();
}

TEST(ProductKeysTest, TheProductKeyOfThisSystem) {
    EXPECT_EQ(ProductRegistryKey(kProductOrvana), kKey);
    EXPECT_EQ(ProductRegistryKey(0), "");
    EXPECT_EQ(ProductRegistryKey(11), "");
}

TEST(ProductKeysTest, FolderKeysComeFromTheFirstRootThatNamesBothFolders) {
    using Values = std::vector<std::pair<std::string, RegistryValue>>;
    const RegistryValue binary{RegistryType::Binary, std::string("\x01\x00", 2)};
    struct Case {
        const char* what;
        std::optional<Values> user;  // none: no product key at all
        std::optional<Values> machine;
        std::optional<std::vector<std::string>> expected;
    };
    const Values full = {{"ORVRoot", Sz("/u/app")}, {"ORVData", Sz("/u/data")}};
    const Values machine = {{"ORVRoot", Sz("/m/app")}, {"ORVData", Sz("/m/data")}, {"ORVBackup", Sz("/m/bak")}};
    const std::vector<std::string> machineLines = {"ORVBackup=/m/bak", "ORVData=/m/data", "ORVRoot=/m/app"};
    const Case cases[] = {
        {"the user's keys win", full, machine, std::vector<std::string>{"ORVData=/u/data", "ORVRoot=/u/app"}},
        {"no key of the user", std::nullopt, machine, machineLines},
        {"the user's key is empty", Values{}, machine, machineLines},
        {"the user lacks ORVData", Values{{"ORVRoot", Sz("/u/app")}}, machine, machineLines},
        {"the user's ORVData is binary", Values{{"ORVRoot", Sz("/u/app")}, {"ORVData", binary}}, machine, machineLines},
        {"both lack ORVData", Values{{"ORVRoot", Sz("/u/app")}}, Values{{"ORVRoot", Sz("/m/app")}}, std::nullopt},
        {"no key anywhere", std::nullopt, std::nullopt, std::nullopt},
        {"names in any case; other strings too, binary values not, expandable ones as stored",
         Values{{"orvroot", Sz("/u/app")},
                {"ORVDATA", Sz("/u/data")},
                {"Extra", Sz("x=y")},
                {"Blob", binary},
                {"Home", {RegistryType::ExpandString, "%HOME%/o"}}},
         std::nullopt, std::vector<std::string>{"Extra=x=y", "Home=%HOME%/o", "ORVDATA=/u/data", "orvroot=/u/app"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempEnvironment env;
        for (const auto& [root, values] :
             {std::pair{RegistryRoot::CurrentUser, c.user}, std::pair{RegistryRoot::LocalMachine, c.machine}}) {
            if (!values) continue;
            ASSERT_TRUE(Registry::Open(root, RegistryAccess::Write)->CreateKey(kKey));
            for (const auto& [name, value] : *values) Write(root, name, value);
        }
        EXPECT_EQ(ReadProductFolderKeys(kProductOrvana), c.expected);
        EXPECT_EQ(ReadProductFolderKeys(0), std::nullopt);
    }
}

TEST(ProductKeysTest, AnAdministratorMayWriteTheMakerKeyAndTheTestLeavesNoTrace) {
    test::TempEnvironment env;
    // Asked before any store exists, the test makes none (nor its folder,
    // its published copy or a probe): a run that then fails leaves nothing.
    const fs::path system = env.Path("system");
    const auto entries = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(system, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            found.push_back(it->path());
        return found;
    };
    const std::vector<fs::path> before = entries();
    EXPECT_EQ(CanWriteMakerKey(kProductOrvana), MakerKeyAccess::Writable);
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(DumpOf(RegistryRoot::LocalMachine), "");
    // A store that has the "Software" key keeps it; an existing maker key stays.
    ASSERT_TRUE(Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write)->CreateKey("\\Software\\Other"));
    EXPECT_EQ(CanWriteMakerKey(kProductOrvana), MakerKeyAccess::Writable);
    EXPECT_EQ(DumpOf(RegistryRoot::LocalMachine), "[Software]\n[Software\\Other]\n");
    ASSERT_TRUE(Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write)->CreateKey("\\Software\\Kelmar"));
    EXPECT_EQ(CanWriteMakerKey(kProductOrvana), MakerKeyAccess::Writable);  // and again once it exists
    EXPECT_EQ(CanWriteMakerKey(0), MakerKeyAccess::Unavailable);
}

TEST(ProductKeysTest, AUserWithoutRightsMayNotWriteTheMakerKeyAndCreatesNothing) {
    test::TempEnvironment env;
    // The machine's folders as a system has them: open to read, closed to
    // write for everyone but root.
    const fs::path lib = env.Path("system/var/lib");
    fs::create_directories(lib);
    for (const fs::path& p : {env.Root(), env.Path("system"), env.Path("system/var"), lib})
        fs::permissions(p,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec,
                        fs::perm_options::replace);
    if (::geteuid() != 0) fs::permissions(lib, fs::perms::owner_write, fs::perm_options::remove);

    const pid_t child = ::fork();
    if (child == 0) {
        // Root runs the check as the unprivileged user "nobody".
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        ::_exit(CanWriteMakerKey(kProductOrvana) == MakerKeyAccess::NotPermitted ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_empty(lib));
}

TEST(ProductKeysTest, WriteRegistryValuesWritesAndDeletesStringValues) {
    test::TempEnvironment env;
    Write(RegistryRoot::CurrentUser, "Old", Sz("gone soon"));
    Write(RegistryRoot::CurrentUser, "Kept", {RegistryType::Binary, "b"});
    RegistryValueMap map;
    AddRegistryLine(map, kKey, "Path=C:\\X");
    AddRegistryLine(map, kKey, "Old=\\");      // deletes
    AddRegistryLine(map, kKey, "Missing=\\");  // nothing to delete
    AddRegistryLine(map, kKey, "Nothing=");    // nothing to delete either
    AddRegistryLine(map, "\\SOFTWARE\\kelmar\\orvana", "Twice=first");
    AddRegistryLine(map, kKey, "Twice=second");   // the later line wins
    AddRegistryLine(map, "\\Bad\\\\Key", "A=1");  // cannot be opened: skipped
    AddRegistryLine(map, "\\Software\\Other", "Eq=a=b");
    map.push_back({"\\Software\\NoLines", {}});  // a key without lines is not created
    ASSERT_EQ(map.size(), 4u);

    // The key that cannot be opened is reported; the others are written.
    EXPECT_EQ(WriteRegistryValues(RegistryRoot::CurrentUser, map), RegistryFailure::Unusable);
    EXPECT_EQ(DumpOf(RegistryRoot::CurrentUser),
              "[Software]\n"
              "[Software\\Kelmar]\n"
              "[Software\\Kelmar\\Orvana]\n"
              "\"Kept\"=hex:62\n"
              "\"Path\"=sz:C:\\X\n"
              "\"Twice\"=sz:second\n"
              "[Software\\Other]\n"
              "\"Eq\"=sz:a=b\n");
    EXPECT_EQ(DumpOf(RegistryRoot::LocalMachine), "");
}

TEST(ProductKeysTest, WriteRegistryValuesWithoutAStoreWritesNothingAndRaisesNothing) {
    test::TempEnvironment env;
    env.WriteFile("system/var/lib/kelmar", "a file where the store's folder belongs");
    RegistryValueMap map;
    AddRegistryLine(map, kKey, "Path=/opt/Orvana");
    EXPECT_EQ(WriteRegistryValues(RegistryRoot::LocalMachine, map), RegistryFailure::Unusable);
    EXPECT_EQ(WriteRegistryValues(RegistryRoot::CurrentUser, {}), RegistryFailure::None);
    EXPECT_FALSE(fs::exists(platform::RegistryStorePath(RegistryRoot::CurrentUser)));
}

// A machine store that another program holds, or one that is damaged, says
// nothing about this user's rights: the test reports it apart from a user
// without rights, and the values cannot be written either.
TEST(ProductKeysTest, ABusyOrDamagedMachineStoreIsNoLackOfRights) {
    struct Case {
        const char* what;
        std::function<void(test::TempEnvironment&)> spoil;
        RegistryFailure failure;
    };
    const Case cases[] = {
        {"held by another program", [](test::TempEnvironment&) {}, RegistryFailure::Busy},
        {"damaged",
         [](test::TempEnvironment& env) {
             env.WriteFile("system/var/lib/kelmar/registry.sqlite", std::string(4096, 'x'));
         },
         RegistryFailure::Unusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempEnvironment env;
        ASSERT_NE(Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write), nullptr);
        c.spoil(env);
        test::ForkedChild holder([] {
            return test::HoldFileLock(platform::RegistryStorePath(RegistryRoot::LocalMachine).string() + ".lock");
        });
        ASSERT_TRUE(holder.Ready());
        if (c.failure != RegistryFailure::Busy) holder.Finish();

        EXPECT_EQ(CanWriteMakerKey(kProductOrvana), MakerKeyAccess::Unavailable);
        RegistryValueMap map;
        AddRegistryLine(map, kKey, "ORVRoot=/opt/Orvana");
        EXPECT_EQ(WriteRegistryValues(RegistryRoot::LocalMachine, map), c.failure);
        holder.Finish();
        EXPECT_EQ(ReadProductFolderKeys(kProductOrvana), std::nullopt);
    }
}

}  // namespace
}  // namespace orv
