// The package set received from a server of the tests' own on loopback.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "PackageFixtures.h"
#include "packages/Digest.h"
#include "packages/Inflate.h"
#include "common/RangeServer.h"
#include "common/TempEnvironment.h"
#ifndef _WIN32
#include "common/TrickleServer.h"
#endif

namespace orv::test {
namespace {

class InternetPackageSetTest : public PackageTest {
protected:
    // Three packages of stored sizes 100, 0 and 50, their payloads right
    // behind the directory.
    static std::string ThreePackages() {
        return RawSet(3, {Record(30, "a.txt", 427, 100), Record(30, "b.txt", 0, 0), Record(30, "c.txt", 527, 50)},
                      SampleText(100) + SampleText(50, 2));
    }

    static std::vector<std::string> Ranges(const RangeServer& server) {
        std::vector<std::string> ranges;
        for (const auto& r : server.Requests()) ranges.push_back(r.Range.substr(r.Range.find('=') + 1));
        return ranges;
    }
};

TEST_F(InternetPackageSetTest, EdgeCasesOfTheTransfer) {
    const std::vector<std::string> normal{"0-3", "4-426", "427-526", "527-576"};
    struct Case {
        const char* what;
        std::string file;  // empty: the three packages
        std::function<void(TORVPackages&)> configure;
        std::function<void(RangeServer&)> beforeLoad, beforePlacing;
        bool loads;
        std::vector<std::string> ranges;
        int connections;
        std::string lastError;  // why the load failed
        bool attemptsFailed = false;
    };
    const auto none = [](auto&) {};
    const std::vector<Case> cases{
        {"one connection with KeepAlive", "", none, none, none, true, normal, 1, ""},
        // The count request keeps its connection; the directory and each
        // payload close theirs.
        {"KeepAlive off", "", [](TORVPackages& s) { s.Server.KeepAlive = false; }, none, none, true, normal, 3, ""},
        {"two failures, then the payload",
         "",
         none,
         none,
         [](RangeServer& s) { s.FailNext(2); },
         true,
         {"0-3", "4-426", "427-526", "427-526", "427-526", "527-576"},
         3,
         "",
         true},
        {"always failing",
         "",
         none,
         [](RangeServer& s) { s.FailNext(100); },
         none,
         false,
         {"0-3", "0-3", "0-3"},
         3,
         "сервер відповів 502: HTTP/1.1 502 Bad Gateway",
         true},
        {"count 40000",
         Int32(40000) + std::string(1000, 'x'),
         none,
         none,
         none,
         false,
         {"0-3"},
         1,
         "набір пакетів пошкоджено: у ньому 40000 пакетів, а можливо щонайбільше 32767"},
        // An empty set has no directory to ask for.
        {"count 0", Int32(0), none, none, none, true, {"0-3"}, 1, ""},
        {"a proxy with an empty host", "",
         [](TORVPackages& s) {
             s.Server.Proxy = ProxySettings{"", 3128, "user", ""};
         },
         none, none, true, normal, 1, ""},
        {"a proxy host that is no host name",
         "",
         [](TORVPackages& s) {
             s.Server.Proxy = ProxySettings{"socks5://127.0.0.1", 3128, "", ""};
         },
         none,
         none,
         false,
         {},
         0,
         "Адреса проксі-сервера 'socks5://127.0.0.1' неправильна."},
        {"a proxy port out of range",
         "",
         [](TORVPackages& s) {
             s.Server.Proxy = ProxySettings{"127.0.0.1", 70000, "", ""};
         },
         none,
         none,
         false,
         {},
         0,
         "Порт проксі-сервера '70000' неправильний: потрібне число від 1 до 65535."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Path("out"));
        const std::string file = c.file.empty() ? ThreePackages() : c.file;
        RangeServer server(file);
        TORVPackages set;
        set.Server.URL = server.Url();
        c.configure(set);
        int disconnects = 0;
        set.Server.OnDisconnected = [&](TORVPackages&) { ++disconnects; };
        c.beforeLoad(server);
        const auto loaded = set.LoadFromInternet();
        EXPECT_EQ(loaded.has_value(), c.loads);
        if (c.loads) {
            c.beforePlacing(server);
            EXPECT_EQ(PlaceAll(set, Path("out")), std::nullopt);
            if (c.file.empty()) {
                EXPECT_EQ(Entries(Path("out")), (std::vector<std::string>{"a.txt", "c.txt"}));
                EXPECT_EQ(ReadBytes(Path("out/a.txt")), SampleText(100));
                EXPECT_EQ(ReadBytes(Path("out/c.txt")), SampleText(50, 2));
            }
        } else {
            EXPECT_EQ(set.Count(), 0u);
        }
        EXPECT_EQ(Ranges(server), c.ranges);
        if (!ClosedClientsMayKeepTheirConnection()) {
            EXPECT_EQ(server.Connections(), c.connections);
        }
        const Failure failure = loaded ? Failure{} : loaded.error();
        EXPECT_EQ(failure.message, c.lastError);
        EXPECT_EQ(ErrorText(failure), c.lastError.empty() ? "" : " ( " + c.lastError + ")");
        // A connection is closed after every failed attempt.
        if (c.attemptsFailed) {
            EXPECT_GE(disconnects, 2);
        }
        for (const auto& r : server.Requests()) {
            EXPECT_EQ(r.Target, kSetPath);  // never through a proxy here
            EXPECT_EQ(r.UserAgent, "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)");
            EXPECT_EQ(r.CacheControl, "no-cache");
        }
    }
}

TEST_F(InternetPackageSetTest, HooksFollowEachRequestAndPayloadsAreNotKept) {
    RangeServer server(ThreePackages());
    TORVPackages set;
    set.Server.URL = server.Url();
    std::vector<std::int64_t> begins, lastWork;
    std::vector<std::string> loads;
    int ends = 0;
    set.Server.OnWorkBegin = [&](TORVPackages&, WorkMode, std::int64_t expected) {
        begins.push_back(expected);
        lastWork.push_back(0);
    };
    set.Server.OnWork = [&](TORVPackages&, WorkMode, std::int64_t done) { lastWork.back() = done; };
    set.Server.OnWorkEnd = [&](TORVPackages&, WorkMode) { ++ends; };
    set.OnPackageLoad = [&](const std::string& name) { loads.push_back(name); };
    ASSERT_TRUE(set.LoadFromInternet());
    EXPECT_EQ(PlaceAll(set, Path("out")), std::nullopt);
    EXPECT_EQ(begins, (std::vector<std::int64_t>{4, 423, 100, 50}));
    EXPECT_EQ(lastWork, begins);
    EXPECT_EQ(ends, 4);
    EXPECT_EQ(loads, (std::vector<std::string>{"a.txt", "c.txt"}));
    // The payloads went straight into their files.
    for (std::size_t i = 0; i < set.Count(); ++i) EXPECT_FALSE(set[i].StoredPayload) << set[i].Name();
}

// An update that saves what it placed as a set of its own keeps the
// payloads as they arrive: saving asks the server for nothing more, also
// for a payload whose transfer broke off and was resumed, and the kept
// copies go with the set.
TEST_F(InternetPackageSetTest, KeptPayloadsAreSavedWithoutFetchingThemAgain) {
    const std::string big = SampleText(300'000, 3);
    const std::string file = ReadBytes(BuildSet("s.inst", {{20, "big.dat", big, Storage::Compressed},
                                                           {30, "a.txt", SampleText(5000, 1), Storage::Stored},
                                                           {30, "b.txt", SampleText(7000, 2), Storage::Compressed}}));
    RangeServer server(file);
    TORVPackages set;
    set.Server.URL = server.Url();
    ASSERT_TRUE(set.LoadFromInternet());
    set.KeepReceivedPayloads(true);
    server.DropAfter(1000, 1);
    EXPECT_EQ(PlaceAll(set, Path("out")), std::nullopt);
    const std::size_t requests = server.Requests().size();
    ASSERT_EQ(requests, 2u + 1u + 3u);  // count, directory, the dropped attempt, three payloads
    const auto kept = Entries(TmpDir());
    ASSERT_EQ(kept.size(), 1u);
    for (std::size_t i = 0; i < set.Count(); ++i) set[i].Record.Marked = 1;
    fs::create_directories(Path("saved"));
    const std::string saved = set.SaveMarked(Path("saved").string());
    EXPECT_EQ(server.Requests().size(), requests);
    TORVPackages back;
    ASSERT_TRUE(back.LoadFromFile(saved));
    ASSERT_EQ(back.Count(), 3u);
    EXPECT_EQ(PayloadOf(back[0]), big);
    EXPECT_EQ(PayloadOf(back[1]), SampleText(5000, 1));
    EXPECT_EQ(PayloadOf(back[2]), SampleText(7000, 2));
    set.Reset(PackageSource::None);
    EXPECT_EQ(Entries(TmpDir()), std::vector<std::string>{});
}

// A transfer that breaks off goes on from the byte where it broke, so a
// large payload over a flaky link still arrives, inflated as it comes.
TEST_F(InternetPackageSetTest, StalledOrDroppedPayloadsAreResumed) {
    const std::string big = SampleText(3'000'000, 7);
    const std::string file = ReadBytes(BuildSet("big.inst", {{20, "big.dat", big, Storage::Compressed}}));
    struct Case {
        const char* what;
        std::function<void(RangeServer&)> misbehave;
        std::int64_t step;  // where each broken attempt ended
        int attempts;
    };
    const std::vector<Case> cases{
        {"dropped twice after 40000 bytes", [](RangeServer& s) { s.DropAfter(40000, 2); }, 40000, 3},
        {"stalled once after 3 bytes", [](RangeServer& s) { s.StallAfter(3, 1); }, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Path("out"));
        RangeServer server(file);
        TORVPackages set;
        set.Server.URL = server.Url();
        set.Server.StallTimeout = std::chrono::seconds(1);
        ASSERT_TRUE(set.LoadFromInternet());
        const std::uint32_t offset = set[0].Record.Offset;
        const std::int64_t end = offset + set[0].Record.Size - 1;
        c.misbehave(server);
        EXPECT_EQ(PlaceAll(set, Path("out")), std::nullopt);
        EXPECT_TRUE(ReadBytes(Path("out/big.dat")) == big);
        std::vector<std::string> expected{"0-3", "4-144"};
        for (int i = 0; i < c.attempts; ++i)
            expected.push_back(std::to_string(offset + i * c.step) + "-" + std::to_string(end));
        EXPECT_EQ(Ranges(server), expected);
    }
}

// The trickling server speaks POSIX sockets; on Windows the HTTP client's
// own tests hold WinHTTP to the stall limit.
#ifndef _WIN32
// A server that trickles its reply fails each attempt once it has been too
// slow for the stall limit; the three attempts stay.
TEST_F(InternetPackageSetTest, ATricklingServerFailsEachOfTheThreeAttempts) {
    const auto [reply, headers] = TrickleServer::PartialReply(Int32(3), 0, 577);
    TrickleServer server(reply, 0, 2);
    TORVPackages set;
    set.Server.URL = server.Url();
    set.Server.StallTimeout = std::chrono::seconds(2);
    const auto start = std::chrono::steady_clock::now();
    const auto loaded = set.LoadFromInternet();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // a guard against a hang
    ASSERT_FALSE(loaded);
    EXPECT_EQ(server.Connections(), 3);
    EXPECT_NE(ErrorText(loaded.error()).find("надто повільно"), std::string::npos) << loaded.error().message;
}
#endif

TEST_F(InternetPackageSetTest, RepliesThatAreNotTheRangeFailTheLoad) {
    const std::vector<std::pair<const char*, std::function<void(RangeServer&)>>> cases{
        {"range ignored", [](RangeServer& s) { s.IgnoreRange(); }},
        {"200 instead of 206", [](RangeServer& s) { s.OkInsteadOfPartial(); }},
    };
    for (const auto& [what, misbehave] : cases) {
        SCOPED_TRACE(what);
        RangeServer server(ThreePackages());
        misbehave(server);
        TORVPackages set;
        set.Server.URL = server.Url();
        const auto loaded = set.LoadFromInternet();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(set.Count(), 0u);
        EXPECT_EQ(set.Source(), PackageSource::None);
        EXPECT_EQ(Ranges(server), (std::vector<std::string>{"0-3", "0-3", "0-3"}));
        EXPECT_NE(ErrorText(loaded.error())
                      .find("сервер відповів 200 замість того, щоб надіслати байти 0-3: HTTP/1.1 200 OK"),
                  std::string::npos)
            << loaded.error().message;
    }
}

TEST_F(InternetPackageSetTest, RedirectsAreFollowed) {
    RangeServer server(ThreePackages());
    TORVPackages set;
    set.Server.URL = server.Url("/moved");
    ASSERT_TRUE(set.LoadFromInternet());
    EXPECT_EQ(PlaceAll(set, Path("out")), std::nullopt);
    EXPECT_EQ(ReadBytes(Path("out/c.txt")), SampleText(50, 2));
    EXPECT_EQ(server.Requests().size(), 8u);  // every request is redirected
}

// Cancel arrives inside a transfer hook, as the wizard's Cancel button does.
// The server has stalled, so only Cancel can end the transfer before the
// (long) stall limit: the attempt breaks off, and there is no other.
TEST_F(InternetPackageSetTest, CancelDuringAPayloadStopsItWithoutRetries) {
    const std::string file =
        ReadBytes(BuildSet("big.inst", {{20, "big.dat", SampleText(1'000'000, 3), Storage::Stored}}));
    RangeServer server(file);
    TORVPackages set;
    set.Server.URL = server.Url();
    set.Server.StallTimeout = std::chrono::seconds(120);
    int begins = 0;
    set.Server.OnWorkBegin = [&](TORVPackages&, WorkMode, std::int64_t) { ++begins; };
    set.Server.OnWork = [&](TORVPackages& s, WorkMode, std::int64_t done) {
        if (done >= 1000 && !s.Cancelled()) s.Cancel();
    };
    ASSERT_TRUE(set.LoadFromInternet());
    server.StallAfter(1000);
    EXPECT_EQ(PlaceAll(set, Path("out")), "передачу перервано");
    EXPECT_TRUE(set.Cancelled());
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(begins, 3);
    EXPECT_EQ(Entries(Path("out")), std::vector<std::string>{});  // no file, no half-written leftover
}

// A walk whose payloads are fetched ahead on a thread of their own makes
// the requests of a walk that fetches each payload when it comes to it: one
// range per payload asked for, in the set's order, on one connection. It
// places the same bytes, and meets the same refusal at the same package: a
// damaged payload fetched early is reported only when its turn comes. A
// payload read whole (as a content packet is) comes ahead too, and so does
// one larger than the read-ahead keeps in memory, fetched when its turn
// comes; a transfer that breaks off in the middle of a payload fetched ahead
// goes on from the byte it reached.
TEST_F(InternetPackageSetTest, AWalkFetchedAheadMakesTheSameRequestsAndRefusals) {
    // Each payload of d.txt; the sound one also with a transfer fetched
    // ahead (of b.txt) breaking off after 5000 bytes, and with a server that
    // fails every attempt at the first payload.
    enum class Peer { Sound, BreaksOff, Gone };
    std::vector<std::pair<WalkPayload, Peer>> cases;
    for (const WalkPayload& p : SoundAndDamagedPayloads()) cases.emplace_back(p, Peer::Sound);
    cases.emplace_back(cases.front().first, Peer::BreaksOff);
    cases.emplace_back(cases.front().first, Peer::Gone);
    const std::string stored = SampleText(1'500'000, 3);  // more than is fetched ahead
    for (const auto& [c, behaviour] : cases) {
        // b after a tiny a, c stored and large, the damaged d, f read whole, e last.
        const std::vector<std::tuple<std::string, std::string, std::uint32_t>> files{
            {"a.txt", "tiny", 4},
            {"b.txt", DeflateBytes(SampleText(200000, 1)), 200000},
            {"c.txt", stored, static_cast<std::uint32_t>(stored.size())},
            {"d.txt", c.payload, c.fileSize},
            {"f.txt", DeflateBytes(SampleText(9000, 6)), 9000},
            {"g.txt", DeflateBytes(SampleText(7000, 5)), 7000}};
        std::vector<PackageRecord> records;
        std::vector<PayloadDigest> digests;
        std::string payloads;
        auto at = static_cast<std::uint32_t>(4 + files.size() * kPackageRecordSize);
        for (const auto& [name, bytes, fileSize] : files) {
            const auto length = static_cast<std::int32_t>(bytes.size());
            const bool compressed = name != "a.txt" && name != "c.txt";
            records.push_back(Record(30, name, at, length, compressed ? 1 : 0));
            records.back().FileSize = fileSize;
            digests.push_back({at, length, Sha256Of(c.wrongDigest && name == "d.txt" ? bytes + "x" : bytes), name});
            payloads += bytes;
            at += static_cast<std::uint32_t>(length);
        }
        const std::string file = RawSet(static_cast<std::int32_t>(records.size()), records, payloads);
        for (const bool signedSet : {false, true}) {
            struct Walk {
                std::vector<std::string> results;
                std::map<std::string, std::string> files;
                std::vector<std::string> ranges;
                int connections = 0;
            };
            std::map<bool, Walk> walks;
            for (const bool ahead : {false, true}) {
                SCOPED_TRACE(c.what + (behaviour == Peer::BreaksOff ? ", broken off" : "") +
                             (behaviour == Peer::Gone ? ", server gone" : "") + (signedSet ? ", with digests" : "") +
                             (ahead ? ", ahead" : ""));
                const fs::path out = Path(ahead ? "ahead" : "each");
                fs::remove_all(out);
                fs::create_directories(out);
                RangeServer server(file);
                TORVPackages set;
                set.Server.URL = server.Url();
                ASSERT_TRUE(set.LoadFromInternet());
                if (signedSet) set.ExpectPayloadDigests(digests);
                set.ReadAheadInOrder(ahead, [](const TORVPackage& p) {
                    return p.Name() == "f.txt" ? PayloadUse::Whole : PayloadUse::Streamed;
                });
                if (behaviour == Peer::BreaksOff) server.DropAfter(5000, 2);  // the tiny a.txt comes whole
                if (behaviour == Peer::Gone) server.FailNext(3);
                Walk& walk = walks[ahead];
                for (std::size_t i = 0; i < set.Count(); ++i) {
                    if (set[i].Name() == "f.txt") {
                        const auto whole = PayloadOf(set[i]);
                        walk.results.push_back(whole == SampleText(9000, 6) ? "f.txt read" : "f.txt " + *whole);
                        continue;
                    }
                    const auto placed = set[i].PlaceInto(out.string());
                    walk.results.push_back(set[i].Name() + (placed ? " placed" : " refused:" + placed.error().message));
                }
                for (const std::string& name : Entries(out)) walk.files[name] = ReadBytes(out / name);
                walk.ranges = Ranges(server);
                walk.connections = server.Connections();
                if (behaviour == Peer::Gone) {
                    EXPECT_EQ(walk.results[0], "a.txt refused:сервер відповів 502: HTTP/1.1 502 Bad Gateway");
                    EXPECT_EQ(walk.files.size(), 0u);
                    continue;
                }
                const bool sound = c.what == "all sound" || (c.wrongDigest && !signedSet);
                EXPECT_EQ(walk.results[3].ends_with(" placed"), sound) << walk.results[3];
                EXPECT_EQ(walk.files.size(), sound ? 5u : 3u);
            }
            const Walk& each = walks[false];
            const Walk& ahead = walks[true];
            EXPECT_EQ(ahead.results, each.results);
            EXPECT_TRUE(ahead.files == each.files);
            // The walk ahead asks for payloads that follow each other in one
            // request, on connections of its own, but for the same bytes as
            // the walk alone, each once: the count and the directory, then
            // only what is placed.
            const RangeCoverage aheadBytes(ahead.ranges), eachBytes(each.ranges);
            ASSERT_GE(ahead.ranges.size(), 2u);
            EXPECT_EQ(std::vector<std::string>(ahead.ranges.begin(), ahead.ranges.begin() + 2),
                      std::vector<std::string>(each.ranges.begin(), each.ranges.begin() + 2));
            if (behaviour == Peer::Gone) {
                // The first request, for a.txt and what follows it, was
                // tried three times, and nothing was asked for after it.
                EXPECT_EQ(ahead.ranges.size(), each.ranges.size());
                EXPECT_TRUE(aheadBytes.Covers(eachBytes));
            } else if (behaviour == Peer::BreaksOff) {
                // The request of b.txt broke off after 5000 bytes and went on
                // from there, to the same end.
                EXPECT_EQ(aheadBytes.bytes, eachBytes.bytes);
                const std::uint32_t b = records[1].Offset;
                const auto broken = std::find_if(ahead.ranges.begin(), ahead.ranges.end(), [&](const std::string& r) {
                    const auto range = RangeCoverage({r}).bytes.front();
                    return range.first <= b && b < range.second;
                });
                ASSERT_NE(broken, ahead.ranges.end());
                ASSERT_NE(broken + 1, ahead.ranges.end());
                const auto range = RangeCoverage({*broken}).bytes.front();
                EXPECT_EQ(*(broken + 1), std::to_string(range.first + 5000) + "-" + std::to_string(range.second));
            } else {
                if (each.results.back().ends_with(" placed"))
                    EXPECT_EQ(aheadBytes.bytes, eachBytes.bytes);
                else
                    EXPECT_TRUE(aheadBytes.Covers(eachBytes));  // after the damaged payload, what nobody placed
                EXPECT_EQ(aheadBytes.asked, aheadBytes.Held());
            }
        }
    }
}

// A Cancel while the read-ahead has a payload in flight that the server
// has stalled ends the walk at once: the payload asked for fails, no file
// of it is left, nothing more is asked for, and the threads end with the
// set, long before the stall limit.
TEST_F(InternetPackageSetTest, CancelWhileRangesAreInFlightLeavesNothing) {
    std::vector<std::tuple<std::int32_t, std::string, std::string, Storage>> files{
        {30, "f10.txt", "ten", Storage::Stored}, {30, "f11.txt", "eleven", Storage::Stored}};
    for (int i = 2; i < 12; ++i)
        files.emplace_back(30, "f" + std::to_string(10 + i) + ".txt", SampleText(50000, i), Storage::Compressed);
    RangeServer server(ReadBytes(BuildSet("many.inst", files)));
    TORVPackages set;
    set.Server.URL = server.Url();
    set.Server.StallTimeout = std::chrono::seconds(120);
    ASSERT_TRUE(set.LoadFromInternet());
    // Every reply longer than 100 bytes stalls there: the first two come
    // whole, the third stays in flight.
    server.StallAfter(100, 100);
    const PackageRecord& third = set[2].Record;
    const std::int64_t set0Offset = set[0].Record.Offset;
    const std::string stalled =
        std::to_string(third.Offset) + "-" + std::to_string(third.Offset + static_cast<std::uint32_t>(third.Size) - 1);
    set.ReadAheadInOrder(true, [](const TORVPackage&) { return PayloadUse::Streamed; });
    set.OnPackageLoad = [&](const std::string& name) {
        if (name == "f12.txt") set.Cancel();
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PlaceAll(set, Path("out")), "");
    EXPECT_TRUE(set.Cancelled());
    set.Reset(PackageSource::None);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // a guard against a hang
    EXPECT_EQ(Entries(Path("out")), (std::vector<std::string>{"f10.txt", "f11.txt"}));
    // The count, the directory, and the payloads from the first on, each
    // byte once: the request in flight was broken off and not asked again.
    const std::vector<std::string> ranges = Ranges(server);
    ASSERT_GE(ranges.size(), 3u);
    const RangeCoverage asked(std::vector<std::string>(ranges.begin() + 2, ranges.end()));
    EXPECT_EQ(asked.asked, asked.Held());
    EXPECT_EQ(asked.bytes.front().first, set0Offset);
    EXPECT_TRUE(asked.Covers(RangeCoverage({stalled})));
}

// While the server keeps a transfer waiting, the caller's thread hears of
// the wait again and again, so that a window on it keeps answering; a
// Cancel raised then, on that thread as the window's «Так» raises it or on
// another as a signal's handler does, breaks the transfer off at once:
// nothing more is asked of the server and the set stops. Without the
// heartbeat no Cancel would come, and the stall would end the transfer as
// failed only after its attempts.
TEST_F(InternetPackageSetTest, AStalledTransferIsHeardAndACancelBreaksItOffAtOnce) {
    std::vector<std::tuple<std::int32_t, std::string, std::string, Storage>> files{
        {30, "f10.txt", "ten", Storage::Stored}, {30, "f11.txt", "eleven", Storage::Stored}};
    for (int i = 2; i < 12; ++i)
        files.emplace_back(30, "f" + std::to_string(10 + i) + ".txt", SampleText(50000, i), Storage::Compressed);
    const std::string file = ReadBytes(BuildSet("many.inst", files));
    struct Case {
        const char* what;
        bool whileLoading;  // the directory stalls, on the caller's own thread
        bool elsewhere;     // the Cancel is raised on another thread
    };
    const Case cases[] = {
        {"the directory stalls", true, false},
        {"a payload read ahead stalls", false, false},
        {"a payload read ahead stalls, the Cancel comes from another thread", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = Path(std::string("out-") + (c.elsewhere ? "elsewhere" : "here"));
        RangeServer server(file);
        TORVPackages set;
        set.Server.StallTimeout = std::chrono::seconds(3);
        set.Server.URL = server.Url();
        const auto cancel = std::make_shared<CancelSignal>();
        set.Server.Cancel = cancel;
        int waits = 0;
        std::size_t asked = 0;
        std::thread raiser;
        // Waits count once the walk has come to the stalled payload; before
        // it, a busy machine may keep the first bytes waiting too.
        bool stalledNext = c.whileLoading;
        set.OnPackageLoad = [&](const std::string& name) { stalledNext = stalledNext || name == "f12.txt"; };
        const auto heard = [&](TORVPackages&, std::int64_t) {
            if (!stalledNext || ++waits != 10) return;
            asked = server.Requests().size();
            if (c.elsewhere)
                raiser = std::thread([&] { cancel->Raise(); });
            else
                cancel->Raise();
        };
        if (c.whileLoading) {
            server.StallAfter(100, 100);
            set.Server.OnWait = heard;
            EXPECT_FALSE(set.LoadFromInternet());
        } else {
            ASSERT_TRUE(set.LoadFromInternet());
            // The first two payloads come whole, the request stalls in the third.
            server.StallAfter(100, 100);
            set.Server.OnWait = heard;
            set.ReadAheadInOrder(true, [](const TORVPackage&) { return PayloadUse::Streamed; });
            EXPECT_EQ(PlaceAll(set, out), "");
            EXPECT_EQ(Entries(out), (std::vector<std::string>{"f10.txt", "f11.txt"}));
        }
        if (raiser.joinable()) raiser.join();
        EXPECT_GE(waits, 10);
        EXPECT_TRUE(set.Halted());
        set.Reset(PackageSource::None);
        EXPECT_EQ(server.Requests().size(), asked);
    }
}

TEST_F(InternetPackageSetTest, PackageSetAddress) {
    TempEnvironment env;
    const std::string path = "/download/data/orvana/orvana.inst";
    env.Unset("ORVSETUP_SERVER");
    const std::string builtIn = PackageSetUrl();
    EXPECT_EQ(builtIn.rfind("http://", 0), 0u);
    EXPECT_EQ(builtIn.substr(builtIn.size() - path.size()), path);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"127.0.0.1:8080", "http://127.0.0.1:8080" + path},
        {" mirror.example.org ", "http://mirror.example.org" + path},
        {"[::1]:81", "http://[::1]:81" + path},
        {"", builtIn},
        {"evil.example/x?", builtIn},
        {"user@host", builtIn},
        {"host:0", builtIn},
        {"host:", builtIn},
        {"host:99999", builtIn},
    };
    for (const auto& [value, url] : cases) {
        env.Set("ORVSETUP_SERVER", value);
        EXPECT_EQ(PackageSetUrl(), url) << value;
    }
}

}  // namespace
}  // namespace orv::test
