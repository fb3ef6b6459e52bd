#include "RangeServer.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace orv::test {

struct RangeServer::State {
    std::string file;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    std::vector<TServedRequest> requests;
    int failNext = 0;
    int failed = 0;
    std::int64_t stallAfter = -1;
    int stallNext = 0;
    std::int64_t dropAfter = -1;
    int dropNext = 0;
    std::int64_t trickleAfter = -1;
    int trickleRate = 0;
    int trickleNext = 0;
    bool ignoreRange = false;
    bool okInsteadOfPartial = false;
    std::map<std::string, std::string> files;
    std::string proxyLogin;  // the Proxy-Authorization a request must carry; "" for none

    void NoteLocked(const httplib::Request& req) {
        requests.push_back({req.target, req.get_header_value("Range"), req.remote_port,
                            req.get_header_value("User-Agent"), req.get_header_value("Cache-Control"),
                            req.get_header_value("Proxy-Authorization")});
    }
    void Note(const httplib::Request& req) {
        std::lock_guard lock(mutex);
        NoteLocked(req);
    }
    void Serve(const httplib::Request& req, httplib::Response& res);
};

namespace {

// "bytes=first-last" with both ends given; false otherwise.
bool ParseRange(const std::string& header, std::int64_t& first, std::int64_t& last) {
    if (header.rfind("bytes=", 0) != 0) return false;
    const auto dash = header.find('-', 6);
    if (dash == std::string::npos || dash == 6 || dash + 1 >= header.size()) return false;
    try {
        first = std::stoll(header.substr(6, dash - 6));
        last = std::stoll(header.substr(dash + 1));
    } catch (const std::exception&) {
        return false;
    }
    return first >= 0 && first <= last;
}

}  // namespace

void RangeServer::State::Serve(const httplib::Request& req, httplib::Response& res) {
    // The server decides about every byte itself: httplib's own handling of
    // ranges would otherwise cut the body once more.
    const_cast<httplib::Request&>(req).ranges.clear();
    Note(req);
    std::int64_t stall = -1, drop = -1, trickle = -1;
    int rate = 0;
    bool whole = false, ok200 = false;
    {
        std::lock_guard lock(mutex);
        if (failNext > 0) {
            static const int statuses[] = {500, 503, 502, 504};
            --failNext;
            res.status = statuses[failed++ % 4];
            res.set_content("failed on purpose\n", "text/plain");
            return;
        }
        if (stallNext > 0) {
            --stallNext;
            stall = stallAfter;
        }
        if (dropNext > 0) {
            --dropNext;
            drop = dropAfter;
        }
        if (trickleNext > 0) {
            --trickleNext;
            trickle = trickleAfter;
            rate = trickleRate;
        }
        whole = ignoreRange;
        ok200 = okInsteadOfPartial;
    }
    const auto size = static_cast<std::int64_t>(file.size());
    std::int64_t first = 0, last = size - 1;
    if (!whole) {
        if (!ParseRange(req.get_header_value("Range"), first, last) || first >= size) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        last = std::min(last, size - 1);
    }
    res.status = whole || ok200 ? 200 : 206;
    if (res.status == 206)
        res.set_header("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    const auto length = static_cast<std::size_t>(last - first + 1);
    res.set_content_provider(
        length, "application/octet-stream",
        [this, first, stall, drop, trickle, rate](std::size_t offset, std::size_t left, httplib::DataSink& sink) {
            const auto at = static_cast<std::int64_t>(offset);
            std::size_t n = std::min<std::size_t>(left, 64 * 1024);
            for (std::int64_t limit : {stall, drop})
                if (limit >= 0)
                    n = static_cast<std::size_t>(std::clamp<std::int64_t>(limit - at, 0, static_cast<std::int64_t>(n)));
            if (n == 0 && drop >= 0 && at >= drop) return false;  // closes the connection
            if (n == 0) {
                // Stalled: the connection stays open, silent, until the server stops.
                while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return false;
            }
            if (trickle >= 0 && at + static_cast<std::int64_t>(n) > trickle) {
                // Trickled: a tenth of the rate each tenth of a second.
                if (at >= trickle) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    if (stopping) return false;
                    n = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(rate / 10, 1)));
                } else {
                    n = static_cast<std::size_t>(trickle - at);
                }
            }
            return sink.write(file.data() + first + at, n);
        });
}

RangeServer::RangeServer(std::string file) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.file = std::move(file);
    // Every request of a test may come on one connection.
    s.server.set_keep_alive_max_count(100000);
    s.server.Get(kSetPath, [&s](const httplib::Request& req, httplib::Response& res) { s.Serve(req, res); });
    // As a proxy: the login first, then the address's own path.
    s.server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(s.mutex);
        if (s.proxyLogin.empty() || req.get_header_value("Proxy-Authorization") == s.proxyLogin)
            return httplib::Server::HandlerResponse::Unhandled;
        s.NoteLocked(req);
        res.status = 407;
        res.set_header("Proxy-Authenticate", "Basic realm=\"orv-test\"");
        return httplib::Server::HandlerResponse::Handled;
    });
    s.server.Get(R"(http://[^/]+(/.*))", [&s](const httplib::Request& req, httplib::Response& res) {
        if (req.matches[1] == kSetPath) return s.Serve(req, res);
        s.Note(req);
        res.status = 404;
    });
    s.server.Get("/moved", [&s](const httplib::Request& req, httplib::Response& res) {
        s.Note(req);
        res.set_redirect(kSetPath, 302);
    });
    s.server.Get("/circle", [&s](const httplib::Request& req, httplib::Response& res) {
        s.Note(req);
        res.set_redirect("/circle", 302);
    });
    s.server.Get(R"(/.*)", [&s](const httplib::Request& req, httplib::Response& res) {
        s.Note(req);
        std::lock_guard lock(s.mutex);
        const auto found = s.files.find(req.path);
        if (found == s.files.end()) {
            res.status = 404;
            return;
        }
        const_cast<httplib::Request&>(req).ranges.clear();
        res.set_content(found->second, "application/octet-stream");
    });
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) throw std::runtime_error("the test server cannot listen on 127.0.0.1");
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    // A stop before the server runs would be lost, and the thread never end.
    while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RangeServer::~RangeServer() {
    state_->stopping = true;
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int RangeServer::Port() const {
    return state_->port;
}

std::string RangeServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + path;
}

void RangeServer::RequireProxyLogin(const std::string& user, const std::string& password) {
    std::lock_guard lock(state_->mutex);
    state_->proxyLogin = httplib::make_basic_authentication_header(user, password, true).second;
}

void RangeServer::FailNext(int n) {
    std::lock_guard lock(state_->mutex);
    state_->failNext = n;
}

void RangeServer::StallAfter(std::int64_t bytes, int n) {
    std::lock_guard lock(state_->mutex);
    state_->stallAfter = bytes;
    state_->stallNext = n;
}

void RangeServer::TrickleAfter(std::int64_t bytes, int bytesPerSecond, int n) {
    std::lock_guard lock(state_->mutex);
    state_->trickleAfter = bytes;
    state_->trickleRate = bytesPerSecond;
    state_->trickleNext = n;
}

void RangeServer::DropAfter(std::int64_t bytes, int n) {
    std::lock_guard lock(state_->mutex);
    state_->dropAfter = bytes;
    state_->dropNext = n;
}

void RangeServer::IgnoreRange() {
    std::lock_guard lock(state_->mutex);
    state_->ignoreRange = true;
}

void RangeServer::OkInsteadOfPartial() {
    std::lock_guard lock(state_->mutex);
    state_->okInsteadOfPartial = true;
}

void RangeServer::ServeFile(const std::string& path, std::string content) {
    std::lock_guard lock(state_->mutex);
    state_->files[path] = std::move(content);
}

std::vector<TServedRequest> RangeServer::Requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

int RangeServer::Connections() const {
    std::lock_guard lock(state_->mutex);
    std::set<int> ports;
    for (const auto& r : state_->requests) ports.insert(r.Connection);
    return static_cast<int>(ports.size());
}

}  // namespace orv::test
