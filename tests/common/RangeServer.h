#pragma once
// An HTTP server for the tests: serves one file with byte ranges on
// 127.0.0.1 at a free port, and misbehaves on request. It runs on threads of
// its own from construction until destruction.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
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

class RangeServer {
public:
    // Serves file at kSetPath; "/moved" redirects there.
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
