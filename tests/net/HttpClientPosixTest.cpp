// The tests of the HTTP client that need peers of a POSIX system: a server
// on plain sockets that trickles, and openssl's test server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "common/TempEnvironment.h"
#include "common/TrickleServer.h"
#include "net/HttpClient.h"
#include "net/HttpFixtures.h"
#include "platform/ChildProcess.h"
#include "platform/Network.h"

namespace orv::test {
namespace {

// A server that sends fewer bytes a second than the minimum, while the
// client waits for its headers or for a body smaller than the minimum
// itself, fails the request once it has been that slow for StallTimeout;
// one above the minimum is waited for however long the body takes.
TEST(HttpClientTest, AServerSlowerThanTheMinimumRateFailsTheRequest) {
    const std::string body = File(1833);
    const auto [reply, headers] = TrickleServer::PartialReply(body, 0, 1833);
    struct Case {
        const char* what;
        std::size_t fast;  // bytes of the reply sent at once
        int rate;          // bytes a second after them
        HttpOutcome outcome;
    };
    const Case cases[] = {
        {"headers at 20 bytes a second", 0, 20, HttpOutcome::Failed},
        {"a small body at 20 bytes a second", headers, 20, HttpOutcome::Failed},
        // About 4.5 seconds: longer than StallTimeout, but never too slow.
        {"a body at 400 bytes a second", headers, 400, HttpOutcome::Done},
    };
    HttpSettings settings = Plain();
    settings.MinimumRate = 100;
    settings.StallTimeout = std::chrono::seconds(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrickleServer server(reply, c.fast, c.rate);
        HttpClient client(settings);
        const auto start = std::chrono::steady_clock::now();
        const Fetched f = Get(client, server.Url(), 0, 1832);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // a guard against a hang
        EXPECT_EQ(f.reply.Outcome, c.outcome) << f.reply.Message;
        if (c.outcome == HttpOutcome::Done) {
            EXPECT_EQ(f.body, body);
        } else {
            EXPECT_EQ(f.reply.Message.rfind("час очікування вичерпано: ", 0), 0u) << f.reply.Message;
            EXPECT_NE(f.reply.Message.find("надто повільно"), std::string::npos) << f.reply.Message;
            // Trickled headers fail the request before any of the body.
            EXPECT_LT(f.reply.Received, c.fast == 0 ? 1 : 1833);
        }
    }
}

// The shipped limits: a directory of 1,833 bytes at 2 bytes a second would
// take a quarter of an hour; the request gives up within a minute.
TEST(HttpClientTest, AtTheShippedLimitsATricklingReplyFailsWithinAMinute) {
    const auto [reply, headers] = TrickleServer::PartialReply(File(1833), 0, 1833);
    TrickleServer server(reply, headers, 2);
    HttpClient client(HttpSettings{});
    const auto start = std::chrono::steady_clock::now();
    const Fetched f = Get(client, server.Url(), 0, 1832);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(f.reply.Outcome, HttpOutcome::Failed);
    EXPECT_NE(f.reply.Message.find("надто повільно"), std::string::npos) << f.reply.Message;
}

// A server whose certificate this computer does not trust: openssl's own
// test server with a certificate made for the test and signed by itself.
TEST(HttpClientTest, AnUntrustedCertificateIsNamedAsTheReason) {
    TempEnvironment env;
    const std::string cert = env.Path("cert.pem").string(), key = env.Path("key.pem").string();
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key +
                             "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const int port = platform::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    platform::ChildProcess server(
        "/usr/bin/openssl",
        {"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key, "-www"},
        {"PATH=/usr/bin:/bin"});
    ASSERT_TRUE(server.WaitForOutput("ACCEPT")) << server.Stderr();

    HttpClient client(Plain());
    const Fetched f = Get(client, "https://127.0.0.1:" + std::to_string(port) + "/orvana.inst", 0, 3);
    EXPECT_EQ(f.reply.Outcome, HttpOutcome::Failed);
    EXPECT_EQ(f.reply.Message.rfind("сертифікат сервера не є довіреним: ", 0), 0u) << f.reply.Message;
}

}  // namespace
}  // namespace orv::test
