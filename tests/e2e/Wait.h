#pragma once
#include <chrono>
#include <thread>

namespace orv::test {

using namespace std::chrono_literals;

// Waits until cond() holds, checking a few times a second; false on timeout.
template <class Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace orv::test
