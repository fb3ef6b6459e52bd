#include "net/HttpClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "common/RangeServer.h"
#include "common/TempEnvironment.h"
#include "net/HttpFixtures.h"

namespace orv::test {
namespace {

TEST(HttpClientTest, RangesComeOnOneConnectionUntilClosed) {
    const std::string file = File(300000);
    RangeServer server(file);
    HttpClient client(Plain());
    int statuses = 0, disconnects = 0;
    client.OnStatus = [&](int code, const std::string& text) {
        EXPECT_EQ(code, 206) << text;
        ++statuses;
    };
    client.OnDisconnected = [&] { ++disconnects; };

    for (const auto& [first, last] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}, {4, 299999}, {1000, 1000}}) {
        const Fetched f = Get(client, server.Url(), first, last);
        EXPECT_EQ(f.reply.Outcome, HttpOutcome::Done) << f.reply.Message;
        EXPECT_EQ(f.body, file.substr(first, last - first + 1));
    }
    EXPECT_EQ(server.Connections(), 1);
    client.Close();
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(Get(client, server.Url(), 0, 0).body, "a");
    if (!ClosedClientsMayKeepTheirConnection()) {
        EXPECT_EQ(server.Connections(), 2);
    }
    EXPECT_EQ(statuses, 4);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].Range, "bytes=4-299999");
    EXPECT_EQ(requests[1].UserAgent, "orv-test");
    EXPECT_EQ(requests[1].CacheControl, "no-cache");
    EXPECT_EQ(requests[1].Target, kSetPath);
}

TEST(HttpClientTest, RedirectsAreFollowedWithTheRange) {
    RangeServer server(File(1000));
    HttpClient client(Plain());
    std::vector<int> statuses;
    client.OnStatus = [&](int code, const std::string&) { statuses.push_back(code); };
    const Fetched f = Get(client, server.Url("/moved"), 10, 19);
    EXPECT_EQ(f.reply.Outcome, HttpOutcome::Done) << f.reply.Message;
    EXPECT_EQ(f.body, File(1000).substr(10, 10));
    EXPECT_EQ(statuses, (std::vector<int>{302, 206}));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Target, "/moved");
    EXPECT_EQ(requests[1].Target, kSetPath);
    EXPECT_EQ(requests[1].Range, "bytes=10-19");
}

// A reply counts only when it is the requested bytes by its own account;
// everything else fails with a message that says why.
TEST(HttpClientTest, RepliesThatAreNotTheRequestedBytesFail) {
    struct Case {
        const char* what;
        std::function<void(RangeServer&)> misbehave;
        std::int64_t received;  // bytes handed to the sink before the failure
        const char* messagePart;
    };
    const std::vector<Case> cases{
        {"error status", [](RangeServer& s) { s.FailNext(1); }, 0,
         "сервер відповів 500: HTTP/1.1 500 Internal Server Error"},
        {"range ignored", [](RangeServer& s) { s.IgnoreRange(); }, 0,
         "сервер відповів 200 замість того, щоб надіслати байти 100-199: HTTP/1.1 200 OK"},
        {"200 instead of 206", [](RangeServer& s) { s.OkInsteadOfPartial(); }, 0,
         "сервер відповів 200 замість того, щоб надіслати байти 100-199: HTTP/1.1 200 OK"},
        {"dropped after 40 bytes", [](RangeServer& s) { s.DropAfter(40); }, 40, "не всі дані отримано"},
        // libcurl measures the speed over the last few seconds, so a stall
        // after a few bytes is seen sooner than one after many.
        {"stalled after 3 bytes", [](RangeServer& s) { s.StallAfter(3); }, 3, "надто повільно"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RangeServer server(File(1000));
        c.misbehave(server);
        HttpClient client(Plain());
        const Fetched f = Get(client, server.Url(), 100, 199);
        EXPECT_EQ(f.reply.Outcome, HttpOutcome::Failed);
        EXPECT_NE(f.reply.Message.find(c.messagePart), std::string::npos) << f.reply.Message;
        EXPECT_EQ(f.reply.Received, c.received);
        EXPECT_EQ(f.body, File(1000).substr(100, static_cast<std::size_t>(c.received)));
    }
}

// A refused login says what to check, without the server's English reason
// phrase; other errors keep the status line as the server gave it.
TEST(HttpClientTest, ARefusedLoginIsSaidInWordsAUserCanActOn) {
    const struct {
        int status;
        const char* line;
        const char* refusal;
    } cases[] = {
        {407, "HTTP/1.1 407 Proxy Authentication Required",
         "проксі-сервер відмовив у доступі: перевірте ім'я користувача і пароль для проксі-сервера (відповідь 407)"},
        {401, "HTTP/1.0 401 Unauthorized",
         "у доступі відмовлено: сервер або проксі-сервер вимагає ім'я користувача і пароль; перевірте ті, що вказано "
         "для проксі-сервера (відповідь 401)"},
        {403, "HTTP/1.1 403 Forbidden", "сервер відповів 403: HTTP/1.1 403 Forbidden"},
    };
    for (const auto& c : cases) {
        HttpReplyHead head;
        head.Status = c.status;
        head.StatusLine = c.line;
        EXPECT_EQ(ReplyRefusal(head, false, 0, 0), c.refusal);
        EXPECT_EQ(ReplyRefusal(head, true, 0, 99), c.refusal);
    }
}

// Small files beside the set come whole, on the connection of the ranges,
// and never with the range of the request before.
TEST(HttpClientTest, WholeFilesComeWithoutARangeAndWithinTheirLimit) {
    RangeServer server(File(1000));
    server.ServeFile("/small.txt", "a small file\n");
    server.ServeFile("/empty.txt", "");
    // A name outside ASCII goes as the UTF-8 bytes of the address.
    server.ServeFile("/ціни-2026.txt", "прайс\n");
    HttpClient client(Plain());
    const auto getFile = [&](const std::string& path, std::int64_t limit) {
        Fetched f;
        f.reply = client.GetFile(server.Url(path), limit, [&](std::string_view piece) {
            f.body.append(piece);
            return true;
        });
        return f;
    };
    struct Case {
        const char* path;
        std::int64_t limit;
        const char* body;  // nullptr: the request fails
        const char* messagePart;
    };
    const Case cases[] = {
        {"/small.txt", 13, "a small file\n", ""},
        {"/empty.txt", 10, "", ""},
        {"/ціни-2026.txt", 100, "прайс\n", ""},
        {"/small.txt", 12, nullptr, "файл більший за 12 байтів"},
        {"/missing.txt", 100, nullptr, "404 Not Found"},
        // The set's own address answers only ranges.
        {kSetPath, 5000, nullptr, "416"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit));
        EXPECT_EQ(Get(client, server.Url(), 10, 19).reply.Outcome, HttpOutcome::Done);
        const Fetched f = getFile(c.path, c.limit);
        if (c.body) {
            EXPECT_EQ(f.reply.Outcome, HttpOutcome::Done) << f.reply.Message;
            EXPECT_EQ(f.body, c.body);
        } else {
            EXPECT_EQ(f.reply.Outcome, HttpOutcome::Failed);
            EXPECT_NE(f.reply.Message.find(c.messagePart), std::string::npos) << f.reply.Message;
        }
    }
    std::vector<std::string> ranges;
    for (const TServedRequest& r : server.Requests()) ranges.push_back(r.Range);
    const std::string range = "bytes=10-19";
    EXPECT_EQ(ranges, (std::vector<std::string>{range, "", range, "", range, "", range, "", range, "", range, ""}));
}

TEST(HttpClientTest, ProgressHandlerAndSinkCanStopATransfer) {
    RangeServer server(File(100000));
    server.StallAfter(5000);
    HttpClient client(Plain());
    std::int64_t seen = 0;
    // While the server is silent the handler is still asked, so a stall
    // can be broken off too.
    client.OnProgress = [&](std::int64_t received) {
        seen = received;
        return received < 5000;
    };
    Fetched f = Get(client, server.Url(), 0, 99999);
    EXPECT_EQ(f.reply.Outcome, HttpOutcome::Broken);
    EXPECT_EQ(seen, 5000);

    client.OnProgress = nullptr;
    f.reply = client.GetRange(server.Url(), 0, 99, [](std::string_view) { return false; });
    EXPECT_EQ(f.reply.Outcome, HttpOutcome::Refused);

    EXPECT_THROW(
        client.GetRange(server.Url(), 0, 99, [](std::string_view) -> bool { throw std::runtime_error("disk full"); }),
        std::runtime_error);
    // The client is still usable afterwards.
    EXPECT_EQ(Get(client, server.Url(), 0, 1).body, "ah");
}

// The transfer runs ahead of a slow sink, up to the client's queue. A
// connection that breaks meanwhile still hands the sink every byte that
// arrived before the break, once and in order, and the request for the rest
// picks up exactly there.
TEST(HttpClientTest, ABreakWhileTheSinkLagsLosesNoByteAndTheRestFollows) {
    const std::string file = File(12'000'000);
    const std::int64_t first = 1000, last = 11'000'999, cut = 9'000'000;
    RangeServer server(file);
    server.DropAfter(cut);
    HttpClient client(Plain());
    std::string body;
    const auto slowSink = [&](std::string_view piece) {
        // The first pieces take long, as a large payload's first inflation
        // and writes may, so the queue fills before the break.
        if (body.size() < 1'000'000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        body.append(piece);
        return true;
    };
    const HttpReply broken = client.GetRange(server.Url(), first, last, slowSink);
    EXPECT_EQ(broken.Outcome, HttpOutcome::Failed);
    EXPECT_EQ(broken.Received, cut);
    ASSERT_EQ(body.size(), static_cast<std::size_t>(cut));
    EXPECT_TRUE(body == file.substr(first, cut));

    client.Close();
    const HttpReply rest = client.GetRange(server.Url(), first + cut, last, slowSink);
    EXPECT_EQ(rest.Outcome, HttpOutcome::Done) << rest.Message;
    EXPECT_TRUE(body == file.substr(first, last - first + 1));
}

// A caller that gives up while the transfer waits for room in the full
// queue gets its answer promptly; the worker is free for the next request
// and ends with the client.
TEST(HttpClientTest, GivingUpWhileTheQueueIsFullEndsPromptly) {
    const std::string file = File(64'000'000);
    RangeServer server(file);
    const auto start = std::chrono::steady_clock::now();
    {
        HttpClient client(Plain());
        std::int64_t pieces = 0;
        client.OnProgress = [&](std::int64_t) { return pieces < 2; };
        const HttpReply reply = client.GetRange(server.Url(), 0, 63'999'999, [&](std::string_view) {
            // Long enough for the worker to fill the queue and wait.
            if (++pieces == 1) std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return true;
        });
        EXPECT_EQ(reply.Outcome, HttpOutcome::Broken);
        EXPECT_EQ(reply.Message, "передачу перервано");
        EXPECT_LT(reply.Received, 16'000'000);

        // A sink that refuses and one that throws stop it the same way.
        client.OnProgress = nullptr;
        EXPECT_EQ(client.GetRange(server.Url(), 0, 63'999'999, [](std::string_view) { return false; }).Outcome,
                  HttpOutcome::Refused);
        EXPECT_THROW(client.GetRange(server.Url(), 0, 63'999'999,
                                     [](std::string_view) -> bool { throw std::runtime_error("disk full"); }),
                     std::runtime_error);
        EXPECT_EQ(Get(client, server.Url(), 5, 9).body, file.substr(5, 5));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // a guard against a hang
}

// The protocol shows a failure as a short phrase in the user's language,
// followed by what libcurl or the server said for whoever looks deeper.
TEST(HttpClientTest, FailuresStartWithAUkrainianReasonAndKeepTheDetail) {
    RangeServer server(File(10));
    struct Case {
        std::string url;
        const char* reason;
        const char* detail;
    };
    const Case cases[] = {
        // Nothing listens on port 9 of this computer.
        {"http://127.0.0.1:9/orvana.inst", "не вдалося з'єднатися з сервером: ", "127.0.0.1"},
        // Names under .invalid never resolve.
        {"http://no-such-server.invalid/orvana.inst", "ім'я сервера не знайдено: ", "no-such-server.invalid"},
        {server.Url("/missing.inst"), "сервер відповів 404: ", "HTTP/1.1 404 Not Found"},
        // Neither client library may leave its own English words in these.
        {server.Url("/circle"), "забагато переадресувань: ", "сервер переадресовує запит"},
        {"nosuch://127.0.0.1/orvana.inst", "помилка передачі даних: ", "хибна адреса сервера"},
    };
    HttpSettings settings = Plain();
    settings.ConnectTimeout = std::chrono::seconds(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpClient client(settings);
        const Fetched f = Get(client, c.url, 0, 3);
        EXPECT_EQ(f.reply.Outcome, HttpOutcome::Failed);
        EXPECT_EQ(f.reply.Message.rfind(c.reason, 0), 0u) << f.reply.Message;
        EXPECT_NE(f.reply.Message.find(c.detail, std::string(c.reason).size()), std::string::npos) << f.reply.Message;
    }
}

TEST(HttpClientTest, ProxyVariablesOfTheEnvironmentAreNotUsed) {
    TempEnvironment env;
    // Nothing listens on port 9 of this computer: a request sent there fails.
    env.Set("http_proxy", "http://127.0.0.1:9");
    env.Set("HTTP_PROXY", "http://127.0.0.1:9");
    RangeServer server(File(10));
    HttpClient client(Plain());
    const Fetched f = Get(client, server.Url(), 0, 9);
    EXPECT_EQ(f.reply.Outcome, HttpOutcome::Done) << f.reply.Message;
}

// Through a proxy that asks for a login: the user's login goes with the
// request, and a wrong one ends in a failure that does not show the password.
// The address names another host than the proxy, as it would (Wine's
// WinHTTP sends only the path when the two hosts are the same); nothing
// looks that host up, the proxy answers for it.
TEST(HttpClientTest, AProxyThatAsksForALoginGetsTheUsersOne) {
    const std::string file = File(1000);
    RangeServer proxy(file);
    const std::string url = "http://localhost:" + std::to_string(proxy.Port()) + kSetPath;
    proxy.RequireProxyLogin("користувач", "p@ss:word");
    for (const auto& [password, done] :
         std::vector<std::pair<std::string, bool>>{{"p@ss:word", true}, {"wrong", false}}) {
        HttpSettings settings = Plain();
        settings.Proxy = ProxySettings{"127.0.0.1", proxy.Port(), "користувач", password};
        HttpClient client(settings);
        const Fetched f = Get(client, url, 10, 19);
        EXPECT_EQ(f.reply.Outcome == HttpOutcome::Done, done) << password << ": " << f.reply.Message;
        EXPECT_EQ(f.body, done ? file.substr(10, 10) : "") << password;
        EXPECT_EQ(f.reply.Message.find(password), std::string::npos) << f.reply.Message;
    }
    const auto requests = proxy.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().Target, url);
    EXPECT_EQ(requests.front().Range, "bytes=10-19");
}

// A login is sent when either of its halves is given: a password alone, or a
// user alone, still goes as the proxy's basic login with the other half empty.
TEST(HttpClientTest, AProxyLoginWithOneHalfEmptyIsStillSent) {
    const std::string file = File(100);
    RangeServer proxy(file);
    const std::string url = "http://localhost:" + std::to_string(proxy.Port()) + kSetPath;
    for (const auto& [user, password] :
         std::vector<std::pair<std::string, std::string>>{{"", "тільки пароль"}, {"користувач", ""}}) {
        proxy.RequireProxyLogin(user, password);
        HttpSettings settings = Plain();
        settings.Proxy = ProxySettings{"127.0.0.1", proxy.Port(), user, password};
        HttpClient client(settings);
        const Fetched f = Get(client, url, 0, 9);
        EXPECT_EQ(f.reply.Outcome, HttpOutcome::Done) << user << ":" << password << " " << f.reply.Message;
        EXPECT_EQ(f.body, file.substr(0, 10)) << user << ":" << password;
    }
}

TEST(HttpClientTest, HostNamesAndBinding) {
    const std::vector<std::pair<std::string, bool>> hosts{
        {"download.kelmar.ua", true},
        {"127.0.0.1", true},
        {"[::1]", true},
        {"proxy_1", true},
        {"", false},
        {"http://x", false},
        {"user@host", false},
        {"a b", false},
        {"host/path", false},
        {"-x", false},
        {"[::1", false},
        {"host:8080", false},
    };
    for (const auto& [host, ok] : hosts) EXPECT_EQ(IsHostName(host), ok) << host;

    EXPECT_EQ(BindingAddress("192.168.1.5"), "192.168.1.5");
    EXPECT_EQ(BindingAddress("127.0.1.1"), "");  // Debian's entry for the host's own name
    EXPECT_EQ(BindingAddress(""), "");
}

}  // namespace
}  // namespace orv::test
