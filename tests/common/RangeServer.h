#pragma once
// An HTTP server for the tests: serves one file with byte ranges on
// 127.0.0.1 at a free port, and misbehaves on request. It runs on threads of
// its own from construction until destruction.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orv::test {

inline constexpr const char* kSetPath = "/download/data/orvana/orvana.inst";

// One request as the server saw it.
struct TServedRequest {
    std::string Target;  // as sent: a path, or a whole URL when it came through a proxy
    std::string Range;   // the Range header, "" when none
    int Connection = 0;  // the client's port, the same for requests on one connection
    std::string UserAgent;
    std::string CacheControl;
    std::string ProxyAuthorization;  // the header, "" when none
};

// Whether a closed client's connection may be taken up again by the next
// client: Wine's WinHTTP keeps idle connections in one pool of the process
// rather than one of the session, so there the server counts fewer.
inline bool ClosedClientsMayKeepTheirConnection() {
    return std::getenv("WINEPREFIX") != nullptr;
}

// What a list of ranges ("first-last", or a Range header "bytes=first-last")
// asks for: the bytes as ranges that neither touch nor overlap, in order,
// and how many bytes the requests carried in all, which is more than the
// ranges hold when a byte was asked for twice.
struct RangeCoverage {
    std::vector<std::pair<std::int64_t, std::int64_t>> bytes;
    std::int64_t asked = 0;

    explicit RangeCoverage(const std::vector<std::string>& ranges) {
        for (const std::string& text : ranges) {
            const std::string range = text.substr(text.find('=') + 1);
            const std::int64_t first = std::stoll(range.substr(0, range.find('-')));
            const std::int64_t last = std::stoll(range.substr(range.find('-') + 1));
            bytes.emplace_back(first, last);
            asked += last - first + 1;
        }
        std::sort(bytes.begin(), bytes.end());
        std::vector<std::pair<std::int64_t, std::int64_t>> merged;
        for (const auto& range : bytes)
            if (!merged.empty() && range.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, range.second);
            else
                merged.push_back(range);
        bytes = std::move(merged);
    }
    std::int64_t Held() const {
        std::int64_t held = 0;
        for (const auto& [first, last] : bytes) held += last - first + 1;
        return held;
    }
    // Whether every byte of other is asked for here too.
    bool Covers(const RangeCoverage& other) const {
        return std::all_of(other.bytes.begin(), other.bytes.end(), [&](const auto& range) {
            return std::any_of(bytes.begin(), bytes.end(), [&](const auto& mine) {
                return mine.first <= range.first && range.second <= mine.second;
            });
        });
    }
};

class RangeServer {
public:
    // Serves file at kSetPath; "/moved" redirects there, "/circle" to
    // itself for ever.
    explicit RangeServer(std::string file);
    ~RangeServer();
    RangeServer(const RangeServer&) = delete;
    RangeServer& operator=(const RangeServer&) = delete;

    int Port() const;
    std::string Url(const std::string& path = kSetPath) const;

    // The next n replies fail: 500, then 503, then 502, and so on.
    void FailNext(int n);
    // The next n replies send this many bytes of their body and then
    // nothing more until the server stops.
    void StallAfter(std::int64_t bytes, int n = 1);
    // The next n replies send this many bytes of their body at once and the
    // rest at bytesPerSecond (or until the server stops).
    void TrickleAfter(std::int64_t bytes, int bytesPerSecond, int n = 1);
    // The next n replies close the connection after this many body bytes.
    void DropAfter(std::int64_t bytes, int n = 1);
    // Replies with 200 and the whole file, whatever the range.
    void IgnoreRange();
    // Replies with the requested bytes, but 200 instead of 206.
    void OkInsteadOfPartial();
    // Serves content whole, with 200, at path; any other path is 404.
    void ServeFile(const std::string& path, std::string content);
    // Answers as a proxy that asks for this login: a request that does not
    // carry it (Basic) gets 407. A request through a proxy names the whole
    // address of what it asks for; whatever its host, this server's file
    // is served at its path.
    void RequireProxyLogin(const std::string& user, const std::string& password);

    std::vector<TServedRequest> Requests() const;
    // Different connections the requests came on.
    int Connections() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orv::test
