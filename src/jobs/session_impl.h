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
#include "jobs/kept_work.h"
#include "jobs/records.h"
#include "jobs/search_restore.h"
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

    // Kept work: the account's restore point and unsent results (kept_flows.cpp).
    // The spec of the search to take up, else the request's; nothing when the job has ended.
    std::optional<compute::JobSpec> resumed_spec();
    SearchRestore open_restore(const StartRequest& request, const compute::JobSpec& spec);
    // Shows and logs a problem with kept work once; empty means none.
    void note_kept_problem(const std::string& problem);
    void stop_resumably(bool resumable);
    // Empties the status for a job that is about to run; call with `mutex` held.
    void reset_for(const StartRequest& request);
    // Reads the account's kept files into the status; call without the lock.
    void refresh_kept();
    // After a submission: the restore point goes, unsent results are kept or forgotten.
    void settle_kept(bool keep_unsent);
    std::string current_owner() const;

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
    std::optional<KeptWork> kept;           // set once, from the config
    std::optional<std::string> owner;       // the account of the kept work, once known
    std::optional<KeptSearch> resume_from;  // the search the next job takes up
    // Set while the payload is an earlier run's unsent results: how many they are.
    std::optional<std::uint64_t> kept_unsent_count;
    bool stop_requested = false;
    bool shutting_down = false;
};

}  // namespace ombrix::jobs
