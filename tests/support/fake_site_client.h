#pragma once
// A site client for tests: every operation answers from its own script and is recorded, with
// no network. Thread-safe: jobs and workers call it from their own threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/client.h"
#include "support/gate.h"

namespace ombrix::testing {

template <class T>
api::Response<T> ok_response(T value) {
    api::Response<T> response;
    response.outcome = api::Outcome::ok;
    response.status = 200;
    response.value = std::move(value);
    return response;
}

template <class T>
api::Response<T> failed_response(api::Outcome outcome, int status, std::string message,
                                 std::string code = {}) {
    api::Response<T> response;
    response.outcome = outcome;
    response.status = status;
    response.message = std::move(message);
    response.code = std::move(code);
    return response;
}

class FakeSiteClient : public api::ApiClient {
public:
    // Answers are taken in order; once a script runs out, its last answer repeats.
    template <class T>
    class Script {
    public:
        void push(api::Response<T> answer) { answers_.push_back(std::move(answer)); }
        void clear() { answers_.clear(); }

    private:
        friend class FakeSiteClient;
        api::Response<T> next() {
            if (answers_.empty()) return {};
            auto answer = answers_.front();
            if (answers_.size() > 1) answers_.pop_front();
            return answer;
        }
        std::deque<api::Response<T>> answers_;
    };

    // Scripts are edited under `lock()` once the client is shared with another thread.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
    Script<api::User> user;
    Script<api::GameList> games;
    Script<std::vector<api::Drawing>> drawings;
    Script<api::CompletedAnswer> completed;

    void set_token(std::string token) override {
        std::lock_guard guard(mutex_);
        token_ = std::move(token);
    }
    api::Response<api::User> get_user() override {
        std::unique_lock guard(mutex_);
        ++user_requests_;
        pass(guard, users_);
        return user.next();
    }
    api::Response<api::GameList> get_games() override {
        std::lock_guard guard(mutex_);
        ++games_requests_;
        return games.next();
    }
    api::Response<std::vector<api::Drawing>> get_drawings(std::int64_t game_id) override {
        std::lock_guard guard(mutex_);
        drawings_requests_.push_back(game_id);
        return drawings.next();
    }
    api::Response<api::CompletedAnswer> post_completed(const std::string& body) override {
        std::unique_lock guard(mutex_);
        bodies_.push_back(body);
        pass(guard, posts_);
        return completed.next();
    }
    void cancel() override {
        {
            std::lock_guard guard(mutex_);
            cancelled_ = true;
        }
        held_changed_.notify_all();
    }

    // A site that keeps every GET /user waiting until released, or until the client is
    // cancelled, as a real exchange ends at cancel; a minute at most, then the test fails.
    void hold_users() { hold(users_, true); }
    void release_users() { hold(users_, false); }
    // Waits up to ten seconds until `count` GET /user are under way at once.
    bool wait_for_users_held(int count) { return wait_for_held(users_, count); }
    // The same for POST /completed: a send under way, cut off at cancel.
    void hold_posts() { hold(posts_, true); }
    void release_posts() { hold(posts_, false); }
    bool wait_for_posts_held(int count) { return wait_for_held(posts_, count); }

    std::string token() const {
        std::lock_guard guard(mutex_);
        return token_;
    }
    int user_requests() const {
        std::lock_guard guard(mutex_);
        return user_requests_;
    }
    int games_requests() const {
        std::lock_guard guard(mutex_);
        return games_requests_;
    }
    std::vector<std::int64_t> drawings_requests() const {
        std::lock_guard guard(mutex_);
        return drawings_requests_;
    }
    // Every body posted to /completed, in order.
    std::vector<std::string> bodies() const {
        std::lock_guard guard(mutex_);
        return bodies_;
    }
    bool cancelled() const {
        std::lock_guard guard(mutex_);
        return cancelled_;
    }

private:
    // Requests of one kind that the site keeps waiting while `holding`.
    struct Held {
        bool holding = false;
        int waiting = 0;
    };
    void pass(std::unique_lock<std::mutex>& guard, Held& held) {
        ++held.waiting;
        held_changed_.notify_all();
        if (!held_changed_.wait_for(guard, kLongestHold,
                                    [&] { return !held.holding || cancelled_; })) {
            ADD_FAILURE() << "the fake site held a request for a minute: the test never let it go";
        }
        --held.waiting;
    }
    void hold(Held& held, bool holding) {
        {
            std::lock_guard guard(mutex_);
            held.holding = holding;
        }
        held_changed_.notify_all();
    }
    bool wait_for_held(Held& held, int count) {
        std::unique_lock guard(mutex_);
        return held_changed_.wait_for(guard, std::chrono::seconds(10),
                                      [&] { return held.waiting >= count; });
    }

    mutable std::mutex mutex_;
    std::string token_;
    int user_requests_ = 0;
    int games_requests_ = 0;
    std::vector<std::int64_t> drawings_requests_;
    std::vector<std::string> bodies_;
    bool cancelled_ = false;
    std::condition_variable held_changed_;
    Held users_;
    Held posts_;
};

}  // namespace ombrix::testing
