#pragma once
// A relay on 127.0.0.1 in front of a server on loopback that makes the path
// look like a network: every piece it passes on arrives half the round trip
// later, and what the server sends shares one link of the given rate, so
// that several connections together are no faster than one would be.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class DelayRelay {
public:
    using Clock = std::chrono::steady_clock;

    // Relays to 127.0.0.1:target with roundTrip, and at most mbit megabits a
    // second from the server to the clients.
    DelayRelay(int target, std::chrono::milliseconds roundTrip, double mbit)
        : target_(target), oneWay_(roundTrip / 2), bytesPerSecond_(mbit * 1e6 / 8) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = Loopback(0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0)
            Die("the relay cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~DelayRelay() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        // The clients have ended, so each connection has ended or soon will.
        std::lock_guard lock(mutex_);
        for (std::thread& t : threads_) t.join();
    }
    int Port() const { return port_; }

private:
    // One direction of a connection: what was read, and when it may go on.
    struct Lane {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::pair<Clock::time_point, std::string>> pieces;  // an empty piece is the end
    };

    static sockaddr_in Loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void Accept() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = Loopback(target_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto up = std::make_shared<Lane>(), down = std::make_shared<Lane>();
            auto ends = std::make_shared<std::atomic<int>>(4);
            const auto done = [client, server, ends] {
                if (--*ends == 0) {
                    ::close(client);
                    ::close(server);
                }
            };
            std::lock_guard lock(mutex_);
            threads_.emplace_back([=, this] { Read(client, *up, false), done(); });
            threads_.emplace_back([=, this] { Write(server, *up), done(); });
            threads_.emplace_back([=, this] { Read(server, *down, true), done(); });
            threads_.emplace_back([=, this] { Write(client, *down), done(); });
        }
    }

    // Reads from one side; each piece is due half the round trip after it
    // has passed the link (for the server's side, at the link's rate). The
    // client's first piece waits a round trip more, which its connection's
    // handshake would have taken over the network.
    void Read(int from, Lane& lane, bool limited) {
        std::string buffer(64 * 1024, '\0');
        for (bool first = true;; first = false) {
            const ssize_t got = ::read(from, buffer.data(), buffer.size());
            Clock::time_point due = Clock::now();
            if (first && !limited) due += 2 * oneWay_;
            if (got > 0 && limited) {
                std::lock_guard lock(linkMutex_);
                const auto busy = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(got) / bytesPerSecond_));
                linkFree_ = std::max(linkFree_, due) + busy;
                due = linkFree_;
            }
            {
                std::lock_guard lock(lane.mutex);
                lane.pieces.emplace_back(due + oneWay_, got > 0 ? buffer.substr(0, static_cast<std::size_t>(got)) : "");
            }
            lane.wake.notify_one();
            if (got <= 0) return;
        }
    }

    void Write(int to, Lane& lane) {
        for (;;) {
            std::pair<Clock::time_point, std::string> piece;
            {
                std::unique_lock lock(lane.mutex);
                lane.wake.wait(lock, [&] { return !lane.pieces.empty(); });
                piece = std::move(lane.pieces.front());
                lane.pieces.pop_front();
            }
            std::this_thread::sleep_until(piece.first);
            if (piece.second.empty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            for (std::size_t sent = 0; sent < piece.second.size();) {
                const ssize_t n = ::send(to, piece.second.data() + sent, piece.second.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += static_cast<std::size_t>(n);
            }
        }
    }

    int target_;
    Clock::duration oneWay_;
    double bytesPerSecond_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::mutex linkMutex_;
    Clock::time_point linkFree_{};
};

}  // namespace bench
