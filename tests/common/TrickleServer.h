#pragma once
// A server that answers every connection on 127.0.0.1 (at a free port) with
// one fixed reply, of which it sends the first bytes at once and the rest at
// a few bytes a second: a server too slow to be waited for, in the headers
// or in the body. It serves one connection at a time on a thread of its own
// until destruction.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace orv::test {

class TrickleServer {
public:
    // Sends reply's first `fast` bytes at once and the rest at bytesPerSecond.
    TrickleServer(std::string reply, std::size_t fast, int bytesPerSecond)
        : reply_(std::move(reply)), fast_(fast), rate_(std::max(bytesPerSecond, 1)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the trickling server cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TrickleServer() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    TrickleServer(const TrickleServer&) = delete;
    TrickleServer& operator=(const TrickleServer&) = delete;

    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/download/data/orvana/orvana.inst";
    }
    int Connections() const { return connections_; }

    // A reply of 206 with the bytes first to first + body.size() - 1 of a
    // file of total bytes, and the length of its headers.
    static std::pair<std::string, std::size_t> PartialReply(const std::string& body, std::int64_t first,
                                                            std::int64_t total) {
        const std::string headers = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                                    "-" + std::to_string(first + static_cast<std::int64_t>(body.size()) - 1) + "/" +
                                    std::to_string(total) + "\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nContent-Type: application/octet-stream\r\n\r\n";
        return {headers + body, headers.size()};
    }

private:
    // Waits up to a tenth of a second for fd to become ready; false when the
    // server stops.
    bool Ready(int fd, short events) const {
        pollfd p{fd, events, 0};
        while (!stopping_)
            if (::poll(&p, 1, 100) > 0) return true;
        return false;
    }

    void Serve() {
        while (Ready(listener_, POLLIN)) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++connections_;
            Answer(client);
            ::close(client);
        }
    }

    void Answer(int client) {
        // The request is read up to its blank line; the reply is the same
        // whatever it asks for.
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (!Ready(client, POLLIN)) return;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // A piece every tenth of a second, or one byte as often as the rate
        // allows when it is below ten bytes a second.
        const int piece = std::max(rate_ / 10, 1);
        const auto pause = std::chrono::milliseconds(1000 * piece / rate_);
        std::size_t sent = 0;
        while (sent < reply_.size() && !stopping_) {
            const std::size_t n = sent < fast_ ? fast_ - sent : std::min<std::size_t>(piece, reply_.size() - sent);
            const ssize_t written = ::send(client, reply_.data() + sent, n, MSG_NOSIGNAL);
            if (written <= 0) return;  // the client gave up
            sent += static_cast<std::size_t>(written);
            if (sent >= fast_) {
                for (auto waited = std::chrono::milliseconds(0); waited < pause && !stopping_;
                     waited += std::chrono::milliseconds(10))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Held open until the client closes, as a slow server would.
        while (Ready(client, POLLIN) && ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
    }

    std::string reply_;
    std::size_t fast_;
    int rate_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace orv::test
