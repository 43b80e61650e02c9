#pragma once
// A door that a test's fakes wait at until the test opens it, such as a site that does not
// answer yet; and a check that a call answered while the door stayed shut. Thread-safe.
// Nothing waits at it for more than a minute: a test that never opens it fails instead of
// hanging.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace ombrix::testing {

// The longest a test's fake keeps a call waiting for the test.
inline constexpr auto kLongestHold = std::chrono::minutes(1);

class Gate {
public:
    // Waits until the gate is open, or a minute at most.
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        if (!changed_.wait_for(lock, kLongestHold, [this] { return open_; })) {
            ADD_FAILURE() << "a call waited a minute at a gate the test never opened";
        }
        --waiting_;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits up to ten seconds until `count` callers wait at the gate at once.
    bool wait_for_waiting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return waiting_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// What `call` answers. A call that has not answered within five seconds fails the test, and
// `unblock` then runs so the call can end instead of hanging the test.
template <class Call, class Unblock>
auto answered_promptly(Call call, Unblock unblock) {
    auto answer = std::async(std::launch::async, std::move(call));
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the call waited for something slow";
        unblock();
    }
    return answer.get();
}

}  // namespace ombrix::testing
