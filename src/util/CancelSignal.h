#pragma once
// The user's Cancel as something that is pushed rather than polled: whoever
// waits on another thread or on the network subscribes what breaks that
// wait off, and Raise calls it at once, from whichever thread raised it
// (the window's, or the one that caught a signal). Whoever only works
// between steps asks Raised.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace orv {

// Shared by whoever subscribes, so that a subscription may outlive the task
// that made the signal.
class CancelSignal : public std::enable_shared_from_this<CancelSignal> {
public:
    CancelSignal() = default;
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    // Safe to ask from any thread.
    bool Raised() const { return raised_; }

    // Sets the signal and calls each subscriber, once; a second Raise does
    // nothing more. The subscribers run under the signal's lock, so that
    // one whose subscription ends meanwhile is never called after its end:
    // they must be short and must not subscribe themselves.
    void Raise() {
        std::lock_guard lock(mutex_);
        if (raised_.exchange(true)) return;
        for (auto& [id, call] : calls_) call();
    }

    // A subscription lasts as long as this object; its end waits for a call
    // of it that runs on another thread.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::shared_ptr<CancelSignal> signal, std::uint64_t id) : signal_(std::move(signal)), id_(id) {}
        Subscription(Subscription&& other) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                End();
                signal_ = std::move(other.signal_);
                id_ = other.id_;
            }
            return *this;
        }
        ~Subscription() { End(); }
        void End() {
            if (!signal_) return;
            {
                std::lock_guard lock(signal_->mutex_);
                signal_->calls_.erase(id_);
            }
            signal_.reset();
        }

    private:
        std::shared_ptr<CancelSignal> signal_;
        std::uint64_t id_ = 0;
    };

    // Subscribes call; a signal raised already calls it at once, here.
    [[nodiscard]] Subscription Subscribe(std::function<void()> call) {
        std::unique_lock lock(mutex_);
        if (raised_) {
            lock.unlock();
            call();
            return {};
        }
        const std::uint64_t id = ++lastId_;
        calls_.emplace(id, std::move(call));
        return {shared_from_this(), id};
    }

private:
    std::mutex mutex_;
    std::atomic<bool> raised_{false};
    std::map<std::uint64_t, std::function<void()>> calls_;
    std::uint64_t lastId_ = 0;
};

}  // namespace orv
