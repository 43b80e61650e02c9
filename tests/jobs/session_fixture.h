/*
 * Builds a JobSession out of preset answers, so a test can run a whole job without a network. A
 * test adjusts the harness's fields, has the session made, starts a job and then reads back what
 * the hooks recorded. The session's hooks and the test share the answers and the recordings under
 * one mutex, and each new status wakes a waiting `wait_for`. Fields that go into the config are
 * read once, in `make_session`, so they are set before it; the hooks read their answers afresh at
 * each call.
 */
#pragma once
// A job session wired to a fake site, with hooks that record every status and results
// message, and a way to wait for the job to reach a state. Members are open to the test.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "jobs/session.h"
#include "support/fake_site_client.h"

namespace ombrix::jobs {

// Counts 28 days to a month so that no date is invalid: 0 gives 2024-01-01, 27 gives 2024-01-28
// and 28 gives 2024-02-01. From 336 on the month would be 13.
inline std::string drawing_date(int i) {
    return fmt::format("2024-{:02}-{:02}", i / 28 + 1, i % 28 + 1);
}

// Position `i` in the list sets the date, so {3, 7} becomes 3 on 2024-01-01 and 7 on 2024-01-02,
// oldest first.
inline std::vector<api::Drawing> drawings_of(const std::vector<std::uint32_t>& positions) {
    std::vector<api::Drawing> drawings;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        drawings.push_back({drawing_date(static_cast<int>(i)), positions[i]});
    }
    return drawings;
}

inline api::User account(std::string tier) {
    api::User user;
    user.token_status = "active";
    user.tier = std::move(tier);
    return user;
}

// The id must match `request_.game_id`, or `find_game` answers that there is no such game.
inline api::Game daily_ten() {
    api::Game game;
    game.id = 17;
    game.name = "Daily Ten";
    game.odds = 10;
    return game;
}

class SessionHarness {
public:
    // The session owns nothing, so the fixture keeps the backend alive as long as the session.
    void make_session(
        std::unique_ptr<compute::Backend> backend, std::vector<compute::DeviceInfo> devices,
        SubmitTiming timing = fast_timing(),
        std::chrono::milliseconds progress_interval = std::chrono::milliseconds(500)) {
        // Stored first, because the config takes its raw pointer from `backend_`.
        backend_ = std::move(backend);
        JobSession::Config config{.backend = backend_.get(),
                                  .client = client_,
                                  .devices = std::move(devices),
                                  .timing = timing,
                                  .progress_interval = progress_interval,
                                  .recompute_threads = 2,
                                  .monitor = monitor_,
                                  .kept_folder = kept_folder_,
                                  .checkpoint_interval = checkpoint_interval_,
                                  .rates_file = rates_file_};
        JobSession::Hooks hooks{
            .check_user =
                [this] {
                    // The answer is copied before the callback runs, so a change the callback
                    // makes to `user_` shows only at the next check. The lock is released first
                    // because the callback may call harness methods such as `statuses()`, which
                    // take the same non-recursive mutex and would deadlock.
                    std::unique_lock lock(mutex_);
                    ++user_checks_;
                    auto answer = user_;
                    auto during = during_check_;
                    lock.unlock();
                    if (during) during();
                    return answer;
                },
            .find_game =
                [this](std::int64_t id) {
                    std::lock_guard lock(mutex_);
                    // A test that empties `game_` gets the same answer as one that asks for
                    // another id: no game.
                    return game_ && game_->id == id ? game_ : std::nullopt;
                },
            .fetch_drawings =
                [this](std::int64_t) {
                    // The game id is ignored; whichever game is asked for gets `drawings_`.
                    std::unique_lock lock(mutex_);
                    auto answer = drawings_;
                    auto during = during_drawings_;
                    lock.unlock();
                    if (during) during();
                    return answer;
                },
            .on_status =
                [this](const JobStatus& status) {
                    std::unique_lock lock(mutex_);
                    // Recorded before the callback runs, so a callback that reads `statuses()`
                    // already finds this one in the list.
                    statuses_.push_back(status);
                    changed_.notify_all();
                    auto during = during_status_;
                    lock.unlock();
                    if (during) during(status);
                },
            .on_results =
                [this](const JobResults* results) {
                    std::unique_lock lock(mutex_);
                    // A null pointer is recorded as an empty entry, so the withdrawal of results
                    // leaves a trace instead of being lost.
                    results_.push_back(results ? std::optional(*results) : std::nullopt);
                    auto during = during_results_;
                    lock.unlock();
                    if (during) during(results);
                },
            .update_required =
                [this](const api::Response<api::CompletedAnswer>&) {
                    std::lock_guard lock(mutex_);
                    ++update_demands_;
                },
        };
        session_ = std::make_unique<JobSession>(std::move(config), std::move(hooks));
    }

    // Three retries make four attempts in all, a number the send tests count on when they queue
    // failures. The delays of a millisecond keep a failing send short.
    static SubmitTiming fast_timing() {
        return {.retries = 3,
                .first_delay = std::chrono::milliseconds(1),
                .rate_limit_delay = std::chrono::milliseconds(1)};
    }

    // The first status in `state` published after the first `skip` statuses.
    JobStatus wait_for(State state, std::size_t skip = 0) {
        std::unique_lock lock(mutex_);
        std::optional<JobStatus> found;
        // Searches the whole list from `skip` on, not just the newest status, so a state the job
        // has already left is still found. To wait for a state reached by a later step, pass the
        // list's size from before that step.
        const bool seen = changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (std::size_t i = skip; i < statuses_.size(); ++i) {
                if (statuses_[i].state == state) {
                    found = statuses_[i];
                    return true;
                }
            }
            return false;
        });
        // A timeout marks the test as failed but does not stop it: the caller goes on with a
        // default status.
        EXPECT_TRUE(seen) << "no status " << to_string(state);
        return found.value_or(JobStatus{});
    }

    std::vector<JobStatus> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::optional<JobResults> last_results() {
        std::lock_guard lock(mutex_);
        // Empty both when no results were ever reported and when the last report withdrew them.
        return results_.empty() ? std::nullopt : results_.back();
    }
    int user_checks() {
        std::lock_guard lock(mutex_);
        return user_checks_;
    }
    int update_demands() {
        std::lock_guard lock(mutex_);
        return update_demands_;
    }

    // Covers four drawings, 2024-01-02 to 2024-01-05. Both ends of the seed range and offset 0
    // count, so this is 100 seeds times 11 offsets, 1,100 pairs.
    StartRequest request_ = {.scope = protocol::Scope::public_,
                             .game_id = 17,
                             .method = compute::Method::lowest_delta_total,
                             .start_date = drawing_date(1),
                             .end_date = drawing_date(4),
                             .seed_start = 0,
                             .seed_end = 99,
                             .max_offset = 10};
    testing::FakeSiteClient client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    api::Response<api::User> user_ = testing::ok_response(account("premium_plus"));
    // Called inside the hooks, outside the fixture's lock.
    std::function<void()> during_check_;
    std::function<void()> during_drawings_;
    std::function<void(const JobResults*)> during_results_;
    std::function<void(const JobStatus&)> during_status_;
    std::optional<api::Game> game_ = daily_ten();
    // Ten days from 2024-01-01, each position within the game's 1 to 10. The default request takes
    // the second to the fifth: 7, 1, 9, 4.
    api::Response<std::vector<api::Drawing>> drawings_ =
        testing::ok_response(drawings_of({3, 7, 1, 9, 4, 10, 2, 8, 5, 6}));
    int user_checks_ = 0;
    int update_demands_ = 0;
    std::vector<JobStatus> statuses_;
    std::vector<std::optional<JobResults>> results_;
    compute::GpuMonitor* monitor_ = nullptr;
    std::optional<std::filesystem::path> kept_folder_;
    std::chrono::milliseconds checkpoint_interval_{60'000};
    std::optional<std::filesystem::path> rates_file_;
    std::unique_ptr<compute::Backend> backend_;
    // Declared last so that it is destroyed first: its hooks use the members above, and its config
    // points to the backend.
    std::unique_ptr<JobSession> session_;
};

}  // namespace ombrix::jobs
