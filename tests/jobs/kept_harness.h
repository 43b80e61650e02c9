#pragma once
// A job session on the processor whose kept work goes to a folder of the test's, for one
// account, with its search paced so that a test can hold it and stop it midway.

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "compute/backend.h"
#include "jobs/kept_work.h"
#include "jobs/session_fixture.h"
#include "support/log_recorder.h"
#include "support/paced_backend.h"
#include "support/temp_dir.h"

namespace ombrix::jobs {

using testing::TempDir;

// An account as the site names it: by its number and its e-mail.
inline api::User person(std::string email, std::int64_t id = 7) {
    api::User user = account("premium_plus");
    user.email = std::move(email);
    user.id = id;
    return user;
}

// Many units of work for each of the two threads, so that a search held at its first report
// has most of its seeds still to do.
inline constexpr std::uint32_t kSeedEnd = 399'999;
inline constexpr std::uint64_t kPairs = std::uint64_t{kSeedEnd + 1u} * 21u;

struct KeptHarness : SessionHarness {
    KeptHarness(const std::filesystem::path& folder, const api::User& user,
                std::chrono::milliseconds interval = std::chrono::minutes(1),
                SubmitTiming timing = fast_timing()) {
        kept_folder_ = folder;
        checkpoint_interval_ = interval;
        user_ = testing::ok_response(user);
        request_.seed_end = kSeedEnd;
        request_.max_offset = 20;
        auto backend = testing::paced(compute::make_cpu_backend(2), pace_);
        auto devices = backend->detect_and_test();
        make_session(std::move(backend), devices, timing, std::chrono::milliseconds(20));
    }
    KeptHarness(const std::filesystem::path& folder, const std::string& email,
                std::chrono::milliseconds interval = std::chrono::minutes(1))
        : KeptHarness(folder, person(email), interval) {}
    ~KeptHarness() { session_->shutdown(); }

    // Starts the job with its search to be held at its first report.
    void start_held() {
        pace_->hold_at(0);
        ASSERT_EQ(session_->start(request_), "");
    }
    // Stops the held search and lets the next search run.
    void stop_midway() {
        ASSERT_TRUE(pace_->wait_until_held(std::chrono::seconds(30))) << "the search never ran";
        ASSERT_EQ(session_->stop(), "");
        wait_for(State::stopped);
        pace_->release();
    }
    void offer() { session_->offer_kept(owner_of(user_.value)); }
    std::string key() const { return owner_of(user_.value).key; }

    nlohmann::json last_body() { return nlohmann::json::parse(client_.bodies().back()); }
    // The first status from number `skip` on that `fits`, waiting up to thirty seconds.
    template <class Fits>
    std::optional<JobStatus> first_status(std::size_t skip, Fits fits) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto all = statuses();
            for (std::size_t i = skip; i < all.size(); ++i) {
                if (fits(all[i])) return all[i];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    std::shared_ptr<testing::PaceControl> pace_ = std::make_shared<testing::PaceControl>();
    testing::LogRecorder log_;
};

inline std::string refuse() { return "no job can start until the token is checked"; }

inline api::CompletedAnswer receipt() {
    return {.ingest_id = 1, .stored_in = "public", .received = 1, .saved = 1, .rejected = {}};
}

inline api::Response<api::CompletedAnswer> site_down() {
    return testing::failed_response<api::CompletedAnswer>(api::Outcome::server_error, 503, "down");
}

// The account's sets as a later run reads them.
inline std::vector<UnsentResults> sets_in(const std::filesystem::path& folder,
                                          const std::string& key) {
    std::vector<std::string> problems;
    auto sets = KeptWork(folder).load_unsent(key, problems);
    EXPECT_TRUE(problems.empty());
    return sets;
}

}  // namespace ombrix::jobs
