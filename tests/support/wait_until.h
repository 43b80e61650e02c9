#pragma once
// Polls a condition that another thread or process makes true, so that a test waits for the
// event itself instead of sleeping for a guess, and never longer than its limit.

#include <chrono>
#include <functional>
#include <thread>

namespace ombrix::testing {

// True once `done` holds, checked every few milliseconds; false when `limit` passed first.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace ombrix::testing
