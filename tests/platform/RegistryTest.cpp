#include "platform/Registry.h"

#include "ForkedChild.h"
#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace orv::platform {
namespace {

std::unique_ptr<Registry> OpenUser(RegistryAccess access = RegistryAccess::Write, RegistryFailure* why = nullptr) {
    return Registry::Open(RegistryRoot::CurrentUser, access, why);
}

RegistryValue Sz(const std::string& text) {
    return {RegistryType::String, text};
}

// Runs body in a forked process; the process exits 0 when body returned true.
pid_t Fork(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return pid;
}

bool ExitedCleanly(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The values of a published copy as "name=data" joined by commas, read
// with SQLite itself; empty when the copy cannot be read.
std::string ValuesOfCopy(const fs::path& copy) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    std::string values;
    if (::sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        ::sqlite3_prepare_v2(db, "SELECT group_concat(name || '=' || data) FROM vals", -1, &st, nullptr) == SQLITE_OK &&
        ::sqlite3_step(st) == SQLITE_ROW && ::sqlite3_column_text(st, 0))
        values = reinterpret_cast<const char*>(::sqlite3_column_text(st, 0));
    ::sqlite3_finalize(st);
    ::sqlite3_close(db);
    return values;
}

TEST(RegistryTest, StoresLiveWhereTheEnvironmentSays) {
    test::TempEnvironment env;
    EXPECT_EQ(RegistryStorePath(RegistryRoot::CurrentUser), env.Path("config") / "kelmar" / "registry.sqlite");
    EXPECT_EQ(RegistryStorePath(RegistryRoot::LocalMachine),
              env.Path("system") / "var" / "lib" / "kelmar" / "registry.sqlite");

    // Reading a root that was never written finds no store and creates none.
    EXPECT_EQ(Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Read), nullptr);
    EXPECT_FALSE(fs::exists(RegistryStorePath(RegistryRoot::LocalMachine)));
    EXPECT_EQ(Registry::Open(static_cast<RegistryRoot>(0x80000003), RegistryAccess::Write), nullptr);

    ASSERT_NE(Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write), nullptr);
    EXPECT_TRUE(fs::is_regular_file(RegistryStorePath(RegistryRoot::LocalMachine)));
    EXPECT_FALSE(fs::exists(RegistryStorePath(RegistryRoot::CurrentUser)));
}

TEST(RegistryTest, KeysAndValueNamesIgnoreCaseCyrillicIncluded) {
    test::TempEnvironment env;
    auto reg = OpenUser();
    ASSERT_NE(reg, nullptr);
    ASSERT_TRUE(reg->WriteValue("\\Software\\Kelmar\\Ґрунт Їжак", "Шлях Єнота", Sz("перше")));

    struct Case {
        const char* key;
        const char* name;
    };
    for (const Case& c :
         {Case{"Software\\Kelmar\\Ґрунт Їжак", "Шлях Єнота"}, Case{"SOFTWARE\\KELMAR\\ҐРУНТ ЇЖАК\\", "ШЛЯХ ЄНОТА"},
          Case{"\\software\\kelmar\\ґрунт їжак", "шлях єнота"}}) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.name);
        EXPECT_TRUE(reg->KeyExists(c.key));
        const auto value = reg->ReadValue(c.key, c.name);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->data, "перше");
    }

    // Writing under another spelling replaces the value and keeps the names
    // as they were first written.
    ASSERT_TRUE(reg->WriteValue("software\\KELMAR\\ґрунт їжак", "шлях єнота", Sz("друге")));
    EXPECT_EQ(reg->ValueNames("Software\\Kelmar\\Ґрунт Їжак"), std::vector<std::string>{"Шлях Єнота"});
    EXPECT_EQ(reg->SubKeys("SOFTWARE\\kelmar"), std::vector<std::string>{"Ґрунт Їжак"});
    EXPECT_EQ(reg->ReadValue("Software\\Kelmar\\Ґрунт Їжак", "Шлях Єнота"), Sz("друге"));

    // Letters that only look alike are different names: a Latin "i" is not
    // the Ukrainian "і".
    EXPECT_FALSE(reg->ReadValue("Software\\Kelmar\\Ґрунт Їжак", "Шлях Eнота"));
}

TEST(RegistryTest, TheValueTypesAreKeptApart) {
    test::TempEnvironment env;
    auto reg = OpenUser();
    ASSERT_NE(reg, nullptr);
    const std::string bytes("\x00\xff\x01=\\\n", 6);
    const std::vector<std::pair<std::string, RegistryValue>> values = {
        {"Text", {RegistryType::String, "%HOME%\\a"}},
        {"Expand", {RegistryType::ExpandString, "%HOME%\\a"}},
        {"Bytes", {RegistryType::Binary, bytes}},
        {"Empty", {RegistryType::String, ""}},
        {"Size", DwordValue(0x12345678)},
    };
    for (const auto& [name, value] : values) ASSERT_TRUE(reg->WriteValue("K", name, value));
    // A DWORD is four bytes, least significant first, and nothing else.
    EXPECT_EQ(reg->ReadValue("K", "Size")->data, std::string("\x78\x56\x34\x12", 4));
    EXPECT_FALSE(reg->WriteValue("K", "Short", {RegistryType::Dword, "abc"}));
    EXPECT_EQ(reg->ReadValue("K", "Short"), std::nullopt);
    for (const auto& [name, value] : values) EXPECT_EQ(reg->ReadValue("K", name), value) << name;

    // A value written again with another type takes that type.
    ASSERT_TRUE(reg->WriteValue("K", "text", {RegistryType::Binary, "ab"}));
    EXPECT_EQ(reg->ReadValue("K", "Text"), (RegistryValue{RegistryType::Binary, "ab"}));

    EXPECT_EQ(reg->Dump(),
              "[K]\n"
              "\"Bytes\"=hex:00,ff,01,3d,5c,0a\n"
              "\"Empty\"=sz:\n"
              "\"Expand\"=expand_sz:%HOME%\\a\n"
              "\"Size\"=dword:78,56,34,12\n"
              "\"Text\"=hex:61,62\n");
}

TEST(RegistryTest, KeyTree) {
    test::TempEnvironment env;
    auto reg = OpenUser();
    ASSERT_NE(reg, nullptr);
    ASSERT_TRUE(reg->CreateKey("Software\\Kelmar\\Orvana\\Deep"));
    ASSERT_TRUE(reg->WriteValue("Software\\Kelmar\\Orvana", "ORVRoot", Sz("/opt/Orvana")));
    ASSERT_TRUE(reg->WriteValue("Software\\Kelmar2", "Other", Sz("x")));
    ASSERT_TRUE(reg->WriteValue("", "AtRoot", Sz("r")));

    EXPECT_TRUE(reg->KeyExists("Software\\Kelmar"));  // parents are created too
    EXPECT_TRUE(reg->KeyExists(""));
    EXPECT_EQ(reg->SubKeys(""), std::vector<std::string>{"Software"});
    EXPECT_EQ(reg->SubKeys("Software"), (std::vector<std::string>{"Kelmar", "Kelmar2"}));
    EXPECT_EQ(reg->SubKeys("Software\\Kelmar\\Orvana\\Deep"), std::vector<std::string>{});
    EXPECT_EQ(reg->ValueNames("Software\\Kelmar"), std::vector<std::string>{});
    EXPECT_EQ(reg->ValueNames("Software\\Missing"), std::nullopt);
    EXPECT_EQ(reg->SubKeys("Software\\Missing"), std::nullopt);

    // Paths with an empty name inside are no keys.
    EXPECT_FALSE(reg->CreateKey("Software\\\\Kelmar"));
    EXPECT_FALSE(reg->WriteValue("a\\\\b", "x", Sz("y")));
    EXPECT_FALSE(reg->KeyExists("Software\\\\Kelmar"));

    EXPECT_FALSE(reg->DeleteValue("Software\\Kelmar\\Orvana", "Missing"));
    EXPECT_FALSE(reg->DeleteKey(""));
    EXPECT_FALSE(reg->DeleteKey("Software\\Missing"));

    // Deleting a key takes everything below it and nothing beside it, not
    // even a key whose name merely begins the same way.
    ASSERT_TRUE(reg->DeleteKey("SOFTWARE\\KELMAR"));
    EXPECT_FALSE(reg->KeyExists("Software\\Kelmar\\Orvana\\Deep"));
    EXPECT_FALSE(reg->ReadValue("Software\\Kelmar\\Orvana", "ORVRoot"));
    EXPECT_EQ(reg->Dump(),
              "[]\n\"AtRoot\"=sz:r\n"
              "[Software]\n"
              "[Software\\Kelmar2]\n\"Other\"=sz:x\n");

    ASSERT_TRUE(reg->DeleteValue("", "atroot"));
    EXPECT_EQ(reg->ValueNames(""), std::vector<std::string>{});
}

// Asked to, a deletion also takes the keys it leaves with nothing in them,
// up to the first key that still holds something, and never the root key;
// a key that held nothing before and a deletion that found nothing leave
// everything as it was.
TEST(RegistryTest, ADeletionTakesTheKeysItEmptiesWhenAsked) {
    const struct {
        const char* name;
        std::function<bool(Registry&)> act;
        bool result;
        std::string left;
    } cases[] = {
        {"the last value of a key",
         [](Registry& r) { return r.DeleteValue("Software\\Kelmar\\Orvana", "ORVRoot", EmptiedKeys::Delete); }, true,
         "[Software]\n[Software\\Empty]\n[Software\\Other]\n\"Kept\"=sz:x\n"},
        {"a value beside another",
         [](Registry& r) { return r.DeleteValue("Software\\Other", "Kept", EmptiedKeys::Delete); }, true,
         "[Software]\n[Software\\Empty]\n[Software\\Kelmar]\n[Software\\Kelmar\\Orvana]\n\"ORVRoot\"=sz:/opt\n"},
        {"a value that is not there, in a key that holds nothing",
         [](Registry& r) { return r.DeleteValue("Software\\Empty", "Missing", EmptiedKeys::Delete); }, false,
         "[Software]\n[Software\\Empty]\n[Software\\Kelmar]\n[Software\\Kelmar\\Orvana]\n\"ORVRoot\"=sz:/opt\n"
         "[Software\\Other]\n\"Kept\"=sz:x\n"},
        {"a key whole", [](Registry& r) { return r.DeleteKey("\\SOFTWARE\\KELMAR\\ORVANA", EmptiedKeys::Delete); },
         true, "[Software]\n[Software\\Empty]\n[Software\\Other]\n\"Kept\"=sz:x\n"},
        {"a key whole, its parents kept", [](Registry& r) { return r.DeleteKey("Software\\Kelmar\\Orvana"); }, true,
         "[Software]\n[Software\\Empty]\n[Software\\Kelmar]\n[Software\\Other]\n\"Kept\"=sz:x\n"},
        {"the last value of a key directly below the root",
         [](Registry& r) {
             return r.DeleteKey("Software") && r.WriteValue("Top", "A", Sz("1")) &&
                    r.DeleteValue("Top", "A", EmptiedKeys::Delete);
         },
         true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnvironment env;
        auto reg = OpenUser();
        ASSERT_NE(reg, nullptr);
        ASSERT_TRUE(reg->WriteValue("Software\\Kelmar\\Orvana", "ORVRoot", Sz("/opt")));
        ASSERT_TRUE(reg->WriteValue("Software\\Other", "Kept", Sz("x")));
        ASSERT_TRUE(reg->CreateKey("Software\\Empty"));
        EXPECT_EQ(c.act(*reg), c.result);
        EXPECT_EQ(reg->LastFailure(), RegistryFailure::None);
        EXPECT_EQ(reg->Dump(), c.left);
    }
}

// A store that a first write cannot make whole (the disk is full) is not
// left behind empty, nor is the folder made for it: the next reader finds
// no store, as before the write.
TEST(RegistryTest, AStoreThatCannotBeMadeWholeLeavesNothing) {
    for (const RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(root));
        test::TempEnvironment env;
        const fs::path store = RegistryStorePath(root);
        ASSERT_FALSE(fs::exists(store.parent_path()));
        // No file may grow in the child: every write of the new store fails
        // as on a full disk.
        const auto openOnAFullDisk = [root] {
            return Fork([root] {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit none{0, 0};
                RegistryFailure why = RegistryFailure::None;
                return ::setrlimit(RLIMIT_FSIZE, &none) == 0 && !Registry::Open(root, RegistryAccess::Write, &why) &&
                       why == RegistryFailure::DiskFull;
            });
        };
        EXPECT_TRUE(ExitedCleanly(openOnAFullDisk()));
        EXPECT_FALSE(fs::exists(store.parent_path())) << store;
        EXPECT_EQ(Registry::Open(root, RegistryAccess::Read), nullptr);
        // Where the folder is there already, it stays, and nothing is left
        // in it.
        fs::create_directories(store.parent_path());
        EXPECT_TRUE(ExitedCleanly(openOnAFullDisk()));
        EXPECT_TRUE(fs::is_empty(store.parent_path()));
        // Once the disk has room, the store is made as usual.
        EXPECT_NE(Registry::Open(root, RegistryAccess::Write), nullptr);
        EXPECT_TRUE(fs::is_regular_file(store));
        // A change the disk has no room for fails as such, not as a damaged
        // store, and leaves the store as it was.
        EXPECT_TRUE(ExitedCleanly(Fork([root] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit none{0, 0};
            auto reg = Registry::Open(root, RegistryAccess::Write);
            return reg && ::setrlimit(RLIMIT_FSIZE, &none) == 0 && !reg->WriteValue("K", "A", Sz("1")) &&
                   reg->LastFailure() == RegistryFailure::DiskFull;
        })));
        EXPECT_EQ(Registry::Open(root, RegistryAccess::Read)->Dump(), "");
    }
}

// The copy of the machine's store that other users read is renewed after
// the change is in the store. A copy that cannot be renewed does not undo
// or deny the change: the write succeeds, says that the copy lags, and the
// next change renews the copy with everything.
TEST(RegistryTest, ACopyThatCannotBeRenewedLagsButTheChangeStands) {
    test::TempEnvironment env;
    const fs::path store = RegistryStorePath(RegistryRoot::LocalMachine);
    const fs::path copy = store.parent_path() / "registry.sqlite.public";
    auto writer = Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write);
    ASSERT_NE(writer, nullptr);
    EXPECT_FALSE(writer->CopyBehind());
    // A folder with a file in it where the copy belongs: no copy can be
    // renamed over it, whoever runs the test.
    fs::remove(copy);
    fs::create_directories(copy / "in the way");

    EXPECT_TRUE(writer->WriteValue("K", "A", Sz("1")));
    EXPECT_EQ(writer->LastFailure(), RegistryFailure::None);
    EXPECT_TRUE(writer->CopyBehind());
    EXPECT_EQ(writer->ReadValue("K", "A"), Sz("1"));
    // Reading does not change what the last change left.
    EXPECT_TRUE(writer->CopyBehind());
    // The store still opens for writing while its copy cannot be made.
    writer = Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write);
    ASSERT_NE(writer, nullptr);
    EXPECT_TRUE(writer->CopyBehind());

    fs::remove_all(copy);
    EXPECT_TRUE(writer->WriteValue("K", "B", Sz("2")));
    EXPECT_FALSE(writer->CopyBehind());
    EXPECT_EQ(ValuesOfCopy(copy), "A=1,B=2");
}

TEST(RegistryTest, ReadAccessCannotWrite) {
    test::TempEnvironment env;
    ASSERT_TRUE(OpenUser()->WriteValue("K", "A", Sz("1")));
    auto reader = OpenUser(RegistryAccess::Read);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->WriteValue("K", "B", Sz("2")));
    EXPECT_FALSE(reader->CreateKey("L"));
    EXPECT_FALSE(reader->DeleteKey("K"));
    EXPECT_EQ(reader->Dump(), "[K]\n\"A\"=sz:1\n");
}

TEST(RegistryTest, AStoreThatCannotBeUsedIsReportedNotThrown) {
    test::TempEnvironment env;
    // The folder of the machine's store is taken by a file: no store can be
    // made there.
    env.WriteFile("system/var/lib/kelmar", "not a folder");
    EXPECT_EQ(Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write), nullptr);

    // A damaged store is neither written nor read.
    env.WriteFile("config/kelmar/registry.sqlite", std::string(4096, 'x'));
    EXPECT_EQ(OpenUser(RegistryAccess::Write), nullptr);
    auto reader = OpenUser(RegistryAccess::Read);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->KeyExists("Software"));
    EXPECT_EQ(reader->ValueNames(""), std::nullopt);
    EXPECT_EQ(reader->ReadValue("", "x"), std::nullopt);
    EXPECT_EQ(reader->Dump(), "");
}

fs::perms ModeOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// The machine's store is root's alone: another user can neither change the
// values of the installations nor take the store's lock and so hold root's
// wizard. Every user reads them from the copy published beside the store
// after each change; holding that copy holds up no writer. A store an older
// wizard left open is closed when root opens it.
TEST(RegistryTest, TheMachineStoreIsRootsAloneAndEveryoneReadsItsCopy) {
    test::TempEnvironment env;
    const fs::path store = RegistryStorePath(RegistryRoot::LocalMachine);
    const fs::path lock = store.string() + ".lock";
    const fs::path folder = store.parent_path();
    const fs::path copy = folder / "registry.sqlite.public";
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read;
    const fs::perms enterable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
    ASSERT_TRUE(Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write)->WriteValue("K", "A", Sz("1")));
    auto expectRootsAlone = [&] {
        EXPECT_EQ(ModeOf(folder), enterable);
        EXPECT_EQ(ModeOf(store), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(ModeOf(lock), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(ModeOf(copy), readable);
    };
    expectRootsAlone();

    for (const auto access : {RegistryAccess::Read, RegistryAccess::Write}) {
        fs::permissions(folder, fs::perms::all);
        for (const fs::path& file : {store, lock}) fs::permissions(file, readable);
        ASSERT_NE(Registry::Open(RegistryRoot::LocalMachine, access), nullptr);
        expectRootsAlone();
    }
    // The copy holds what the store holds, and nothing of what it held before
    // the last change (no file of a half-made copy is left beside it).
    ASSERT_TRUE(Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write)->WriteValue("K", "B", Sz("2")));
    EXPECT_EQ(ValuesOfCopy(copy), "A=1,B=2");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"registry.sqlite", "registry.sqlite.lock", "registry.sqlite.public"}));
    // The user's own store is not the machine's: its modes are left as made,
    // and it is read as it is.
    ASSERT_NE(OpenUser(), nullptr);
    EXPECT_NE(ModeOf(RegistryStorePath(RegistryRoot::CurrentUser).parent_path()), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(RegistryStorePath(RegistryRoot::CurrentUser).parent_path() / "registry.sqlite.public"));

    if (::geteuid() != 0) GTEST_SKIP() << "another user can be tried only by root";
    // The folders above the store as a system has them, open to everyone.
    for (const fs::path& p : {env.Root(), env.Path("system"), env.Path("system/var"), env.Path("system/var/lib")})
        fs::permissions(p, enterable, fs::perm_options::replace);
    // The user "nobody" reads the machine's values (B as it is when asked)
    // but can neither write them, nor open the lock to hold it, nor the
    // store, nor change the copy.
    auto asNobody = [&](const std::string& b) {
        return Fork([&, b] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
            if (::open(lock.c_str(), O_RDONLY) >= 0 || errno != EACCES) return false;
            if (::open(store.c_str(), O_RDONLY) >= 0 || errno != EACCES) return false;
            if (::open(copy.c_str(), O_RDWR) >= 0 || errno != EACCES) return false;
            RegistryFailure why = RegistryFailure::None;
            if (Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write, &why) ||
                why != RegistryFailure::NotPermitted)
                return false;
            auto reader = Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Read, &why);
            return reader && why == RegistryFailure::None && reader->ReadValue("K", "A") == Sz("1") &&
                   reader->ReadValue("K", "B") == Sz(b);
        });
    };
    EXPECT_TRUE(ExitedCleanly(asNobody("2")));

    // Nobody holds the copy as another program of SQLite would, in a read
    // transaction left open; root's write succeeds all the same (a writer
    // that had to wait for the holder would fail as busy), and the next
    // reader sees it.
    test::ForkedChild holder([&] {
        sqlite3* db = nullptr;
        return ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
               ::sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
               ::sqlite3_exec(db, "BEGIN; SELECT count(*) FROM vals;", nullptr, nullptr, nullptr) == SQLITE_OK;
    });
    ASSERT_TRUE(holder.Ready());
    auto writer = Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write);
    ASSERT_NE(writer, nullptr);
    EXPECT_TRUE(writer->WriteValue("K", "B", Sz("3")));
    EXPECT_TRUE(ExitedCleanly(asNobody("3")));
}

// Another program that holds the store (its lock, or a transaction of its
// own in SQLite) makes every operation that must wait for it fail as busy
// within seconds; none waits for ever. Readers wait only for a writer.
TEST(RegistryTest, AStoreHeldByAnotherProgramFailsAsBusyWithinSeconds) {
    // The holders run in the case's own environment, so they look the store up then.
    auto flockHolder = [](int how) {
        return
            [how] { return test::HoldFileLock(RegistryStorePath(RegistryRoot::CurrentUser).string() + ".lock", how); };
    };
    // SQLite's own locks, as another program of SQLite (the sqlite3 shell,
    // say) takes them; the connection is left open with the process.
    auto sqliteHolder = [](const char* sql) {
        return [sql] {
            sqlite3* db = nullptr;
            return ::sqlite3_open(RegistryStorePath(RegistryRoot::CurrentUser).c_str(), &db) == SQLITE_OK &&
                   ::sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        };
    };
    struct Case {
        const char* what;
        std::function<bool()> hold;
        bool readable;  // a reader gets in
    };
    const Case cases[] = {
        {"the lock shared", flockHolder(LOCK_SH), true},
        {"the lock exclusive", flockHolder(LOCK_EX), false},
        {"a write transaction", sqliteHolder("BEGIN IMMEDIATE; INSERT INTO keys VALUES('x', 'x');"), true},
        {"a read transaction", sqliteHolder("BEGIN; SELECT count(*) FROM vals;"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempEnvironment env;
        auto writer = OpenUser();
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->WriteValue("K", "A", Sz("1")));
        auto reader = OpenUser(RegistryAccess::Read);
        ASSERT_NE(reader, nullptr);

        test::ForkedChild holder(c.hold);
        ASSERT_TRUE(holder.Ready());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(writer->DeleteValue("K", "A"));
        EXPECT_EQ(writer->LastFailure(), RegistryFailure::Busy);
        EXPECT_EQ(reader->ReadValue("K", "A"), c.readable ? std::optional(Sz("1")) : std::nullopt);
        EXPECT_EQ(reader->LastFailure(), c.readable ? RegistryFailure::None : RegistryFailure::Busy);
        // Opening for writing makes sure of the store's tables in a write.
        RegistryFailure why = RegistryFailure::None;
        EXPECT_EQ(OpenUser(RegistryAccess::Write, &why), nullptr);
        EXPECT_EQ(why, RegistryFailure::Busy);
        // Each wait is a few seconds; this bound only guards against a hang.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));

        // Once the other program has let go, the value is whole and can go.
        holder.Finish();
        EXPECT_EQ(reader->ReadValue("K", "A"), Sz("1"));
        EXPECT_TRUE(writer->DeleteValue("K", "A"));
        EXPECT_EQ(writer->LastFailure(), RegistryFailure::None);
    }
}

TEST(RegistryTest, TwoProcessesWriteAtOnce) {
    test::TempEnvironment env;
    constexpr int kValues = 60;
    auto writer = [](const std::string& who) {
        return Fork([who] {
            for (int i = 0; i < kValues; ++i) {
                // Each write opens the store anew, as separate programs would.
                auto reg = OpenUser();
                if (!reg || !reg->WriteValue("Shared\\" + who, "v" + std::to_string(i), Sz(who)) ||
                    !reg->WriteValue("Shared", who + std::to_string(i), Sz(who)))
                    return false;
            }
            return true;
        });
    };
    const pid_t a = writer("a");
    const pid_t b = writer("b");
    EXPECT_TRUE(ExitedCleanly(a));
    EXPECT_TRUE(ExitedCleanly(b));

    auto reg = OpenUser(RegistryAccess::Read);
    ASSERT_NE(reg, nullptr);
    auto count = [&](const std::string& key) {
        const auto names = reg->ValueNames(key);
        return names ? names->size() : 0;
    };
    EXPECT_EQ(count("Shared"), 2u * kValues);
    EXPECT_EQ(count("Shared\\a"), std::size_t(kValues));
    EXPECT_EQ(count("Shared\\b"), std::size_t(kValues));
}

TEST(RegistryTest, AKilledWriterLeavesEveryValueWhole) {
    test::TempEnvironment env;
    // Large values keep the writer inside its transactions most of the time,
    // so the kill is likely to land in the middle of one.
    constexpr std::size_t kSize = 64 * 1024;
    ASSERT_TRUE(OpenUser()->CreateKey("Big"));
    const pid_t child = Fork([] {
        auto reg = OpenUser();
        for (int generation = 0; reg; ++generation) {
            const std::string data(kSize, static_cast<char>('a' + generation % 26));
            if (!reg->WriteValue("Big", "Blob", {RegistryType::Binary, data}) ||
                !reg->WriteValue("Big\\G" + std::to_string(generation % 7), "Copy", {RegistryType::Binary, data}))
                return false;
        }
        return false;
    });

    // A reader beside the writer sees only whole values.
    auto whole = [](const std::optional<RegistryValue>& value) {
        return value && value->data.size() == kSize &&
               value->data.find_first_not_of(value->data[0]) == std::string::npos;
    };
    std::set<char> seen;
    while (seen.size() < 3) {
        auto reg = OpenUser(RegistryAccess::Read);
        ASSERT_NE(reg, nullptr);
        if (const auto value = reg->ReadValue("Big", "Blob")) {
            ASSERT_TRUE(whole(value));
            seen.insert(value->data[0]);
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    auto reg = OpenUser();
    ASSERT_NE(reg, nullptr);
    EXPECT_TRUE(whole(reg->ReadValue("Big", "Blob")));
    const auto copies = reg->SubKeys("Big");
    ASSERT_TRUE(copies);
    for (const std::string& sub : *copies) EXPECT_TRUE(whole(reg->ReadValue("Big\\" + sub, "Copy"))) << sub;
    // The store still takes writes.
    EXPECT_TRUE(reg->WriteValue("Big", "After", Sz("yes")));
}

}  // namespace
}  // namespace orv::platform
