#pragma once
// The job session's state, shared by the session's operations, the job and the submission.
// `mutex` guards status, results, payload and the three flags; it is never held across a hook,
// a site request, a search, a join or a wait other than the wait itself.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "compute/job_spec.h"
#include "compute/search.h"
#include "jobs/records.h"
#include "jobs/session.h"
#include "jobs/usage_meter.h"

namespace ombrix::jobs {

struct JobSession::Impl {
    using Clock = std::chrono::steady_clock;
    using Body = void (Impl::*)();

    Impl(Config session_config, Hooks session_hooks);

    // The job thread's bodies.
    void run_job();
    void run_submission();

    // Joins the previous thread and runs `body` on a new one. Call with `control` held.
    void launch(Body body);
    void join();

    void set_state(State state, std::string message);
    void fail(const std::string& message);
    void stopped();
    void update_required();
    bool cancelled() const;
    void publish_status();
    void publish_results();
    // False when a stop, a discard or shutdown cut the wait short.
    bool wait(std::chrono::milliseconds duration);

    // One search's clock, shared by the live progress of the search and of the re-scoring.
    struct Run {
        Clock::time_point start;
        Clock::time_point last_update;
        UsageMeter meter;
    };
    std::uint64_t elapsed_ms(const Run& run, Clock::time_point now) const;
    bool on_search_progress(Run& run, const compute::Progress& progress);
    bool on_recompute_progress(Run& run, std::uint64_t done, std::uint64_t total);

    // Steps of run_job; each answers false when the job has ended.
    bool check_account(const StartRequest& request);
    std::optional<compute::JobSpec> prepare_spec(const StartRequest& request);
    void search_and_report(const StartRequest& request, const compute::JobSpec& spec);
    void store_for_sending(JobResults results);

    const Config config;
    const Hooks hooks;

    // Serializes the operations that start or join the job thread.
    std::mutex control;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable wake;
    JobStatus status;
    std::optional<JobResults> results;
    std::string payload;  // the body not yet sent; empty when there is nothing to send
    bool premium_plus = false;
    bool stop_requested = false;
    bool shutting_down = false;
};

}  // namespace ombrix::jobs
