#pragma once
// The job session's state, shared by the session's operations, the job and the submission.
// `mutex` guards everything below it; it is never held across a hook, a site request, a search,
// a join or a wait other than the wait itself.
//
// One runner thread runs the queued body (a job or a retried submission) and nothing else, so a
// page's operation only queues and never joins. An operation that takes the records over (start,
// retry, new job, discard) opens a new generation; a body whose generation has passed may still
// be finishing a site request, but every change it tries is dropped and it counts as cancelled.
// Site exchanges of a job run on threads of their own, so a Stop need not wait for the site.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "compute/job_spec.h"
#include "compute/search.h"
#include "jobs/kept_work.h"
#include "jobs/records.h"
#include "jobs/search_restore.h"
#include "jobs/session.h"
#include "jobs/usage_meter.h"

namespace ombrix::jobs {

// What a job shows from the moment it is accepted until its account has been checked.
inline constexpr auto kCheckingAccount = "Checking your account…";

// The best of a search's first ranked list (candidates best first) as the page shows a kept
// search's: the first few, scored in full.
std::vector<compute::Result> best_shown(const compute::JobSpec& spec,
                                        const std::vector<compute::Candidate>& best_first);

struct JobSession::Impl {
    using Clock = std::chrono::steady_clock;
    using Body = void (Impl::*)();

    Impl(Config session_config, Hooks session_hooks);

    // The runner's bodies.
    void run_job();
    void run_submission();

    // Queues `body` for the runner, unless the records have passed to a later generation.
    void queue_unless_taken_over(Body body, std::uint64_t of_generation);
    void run_queued();
    // Under the lock: `refusal` may refuse (its text is the answer), else a new generation opens
    // and `prepare` sets the records; then the page sees them and `body` is queued.
    template <class Refusal, class Prepare>
    std::string begin(Body body, Refusal&& refusal, Prepare&& prepare) {
        std::uint64_t mine = 0;
        {
            std::lock_guard lock(mutex);
            if (std::string why = std::forward<Refusal>(refusal)(); !why.empty()) return why;
            mine = ++generation;
            std::forward<Prepare>(prepare)();
        }
        publish_results();
        publish_status();
        queue_unless_taken_over(body, mine);
        return {};
    }
    // Joins the runner and every site exchange; after shutdown was requested.
    void join_all();

    // Runs `change` under the lock, unless the body's generation has passed; answers whether
    // it ran. Only the runner's body calls it.
    template <class Edit>
    bool change(Edit&& edit) {
        std::lock_guard lock(mutex);
        if (!owned()) return false;
        std::forward<Edit>(edit)();
        return true;
    }
    bool owned() const { return running == generation; }
    // Whether the body must end: stopped, shut down or taken over. Call with the lock held.
    bool ending() const { return stop_requested || shutting_down || !owned(); }

    void set_state(State state, std::string message);
    void fail(const std::string& message);
    void stopped();
    void update_required();
    bool cancelled() const;
    void publish_status();
    void publish_results();
    // False when a stop, a discard or shutdown cut the wait short.
    bool wait(std::chrono::milliseconds duration);

    // Asks the site through `hook` on a thread of its own and waits for the answer; nothing
    // when the job was cancelled first (the exchange then ends in the background, unheeded).
    // An exception of the hook is rethrown here.
    template <class Answer>
    std::optional<Answer> ask_site(std::function<Answer()> hook) {
        if (cancelled()) return std::nullopt;
        std::packaged_task<Answer()> task(std::move(hook));
        auto answer = task.get_future();
        const Exchange& exchange = begin_exchange(std::move(task));
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return exchange.finished || ending(); });
            if (ending()) return std::nullopt;
        }
        return answer.get();
    }
    // The account check after a refused send: its answer only shows on the page.
    void recheck_account_in_background();

    struct Exchange {
        std::thread thread;
        bool finished = false;
    };
    template <class Work>
    const Exchange& begin_exchange(Work work) {
        reap_exchanges();
        std::lock_guard lock(mutex);
        Exchange& exchange = exchanges.emplace_back();
        exchange.thread = std::thread([this, &exchange, work = std::move(work)]() mutable {
            work();
            {
                std::lock_guard done(mutex);
                exchange.finished = true;
            }
            wake.notify_all();
        });
        return exchange;
    }
    void reap_exchanges();

    // One search's clock, shared by the live progress of the search and of the re-scoring.
    struct Run {
        Clock::time_point start;
        Clock::time_point last_update;
        UsageMeter meter;
    };
    std::uint64_t elapsed_ms(const Run& run, Clock::time_point now) const;
    bool on_search_progress(Run& run, const compute::Progress& progress,
                            const compute::SearchLedger& ledger);
    // A stopped search's best candidates so far, scored in full for the page.
    void show_best_so_far(const compute::JobSpec& spec, const compute::SearchLedger& ledger);
    bool on_recompute_progress(Run& run, std::uint64_t done, std::uint64_t total);
    // Keeps the rate of this run's `pairs` in `seconds` for the method's next estimate, unless
    // the search ran too briefly to tell.
    void record_rate(compute::Method method, double seconds, std::uint64_t pairs,
                     MeasuredRate measured);

    // Steps of run_job; each answers false when the job has ended.
    bool check_account(const StartRequest& request);
    std::optional<compute::JobSpec> prepare_spec(const StartRequest& request);
    void search_and_report(const StartRequest& request, const compute::JobSpec& spec);
    void store_for_sending(JobResults results);
    // The submission's opening marks, shown before anything is sent. Call with `mutex` held.
    void begin_sending();

    // Kept work: the account's restore point (kept_flows.cpp) and its sets of unsent results
    // (kept_unsent.cpp).
    // The spec of the search to take up, else the request's; nothing when the job has ended.
    std::optional<compute::JobSpec> resumed_spec();
    SearchRestore open_restore(const StartRequest& request, const compute::JobSpec& spec);
    // Shows and logs a problem with kept work once; empty means none.
    void note_kept_problem(const std::string& problem);
    // A kept file found damaged when taken up: `drop` takes its offer from the status, and the
    // page is told why.
    template <class Drop>
    void withdraw_offer(const std::string& problem, Drop&& drop) {
        {
            std::lock_guard lock(mutex);
            std::forward<Drop>(drop)(status);
        }
        note_kept_problem(problem);
    }
    void stop_resumably(bool resumable);
    // Closes the finished job's results: their unsent payload is dropped, or with `keep` it
    // joins the kept sets. Answers the refusal, else the empty text.
    std::string close_results(bool keep);
    // A status with nothing in it but what holds for the whole run; call with `mutex` held.
    JobStatus fresh_status() const;
    // Empties the status for a job that is about to run, which checks the account first;
    // call with `mutex` held.
    void reset_for(const StartRequest& request);
    // Why a job may not begin now, for `who`'s kept work when given; asked under the lock.
    std::string refusal_to_begin(const Admission& admit,
                                 const std::optional<std::string>& who = {}) const;
    // Reads the account's kept files into the status; call without the lock.
    void refresh_kept();
    // The finished search's restore point goes; one that cannot is not offered again this run.
    void forget_finished_search(const std::string& who, std::uint64_t search_id);

    // The unsent sets. Results ready to send are kept before the send begins, marked as sent
    // but not answered; only then does their search's restore point go.
    void keep_for_sending(std::uint64_t count);
    // Before a send of the set in hand: it is marked as sent but not answered.
    void mark_sending();
    // After the send: a set the site took, or refused for good, goes; one kept for a retry is
    // marked unsent when an answer was seen, and stays marked sending when none came back.
    void settle_kept(bool keep_for_retry, bool answer_seen);
    // Writes the set; one that cannot be written is kept in memory and tried again later.
    bool write_set(UnsentResults& set, bool search_waits);
    // Tries again every set kept in memory only; a written set lets its search's file go.
    void save_unsaved();
    // The sets to offer: on disk and in memory, of the account, oldest first, but the one in
    // hand and those already settled. Call without the lock.
    std::vector<UnsentResults> offered_sets(const std::string& who,
                                            std::vector<std::string>& problems);
    // Lets a set go, from the disk or from memory.
    void drop_set(const UnsentResults& set);
    // Whether a set kept in memory still holds its search's restore point; call with the lock.
    bool search_waits_for(const std::string& set) const;
    std::string current_owner() const;

    const Config config;
    const Hooks hooks;

    // Held from a publication's copy to the end of its hook, apart from `mutex`: publications
    // from the page's thread and the job's leave in the order their copies were taken, so an
    // older copy never lands after a newer one.
    std::mutex publish_order;
    mutable std::mutex mutex;
    // Wakes the runner, the job's waits and its waits for the site.
    std::condition_variable wake;
    JobStatus status;
    std::optional<JobResults> results;
    std::string payload;  // the body not yet sent; empty when there is nothing to send
    bool premium_plus = false;
    std::optional<KeptWork> kept;  // set once, from the config, when this process holds it
    // Why nothing is kept or offered this run, for the whole run; empty when all is well.
    std::string kept_unavailable;
    MeasuredRates rates;
    std::optional<std::string> owner;       // the account of the kept work, once known
    std::optional<KeptSearch> resume_from;  // the search the next job takes up
    std::uint64_t search_id = 0;            // of the search whose results are in hand
    // The kept set of the payload in hand: this job's results, or a set kept before.
    std::optional<UnsentResults> set_in_hand;
    struct UnsavedSet {
        UnsentResults set;
        bool search_waits;  // its search's restore point stays until the set is on disk
        std::uint64_t search_id;
    };
    std::vector<UnsavedSet> unsaved;  // sets the disk would not take yet, any account's
    // Settled this run (sent, or superseded) though their files could not be removed: never
    // offered or sent again by this run.
    std::set<std::string> settled_sets;
    std::set<std::uint64_t> settled_searches;
    bool stop_requested = false;
    bool shutting_down = false;

    std::uint64_t generation = 0;  // of the records as the page sees them
    std::uint64_t running = 0;     // of the body under way; 0 when none
    struct Queued {
        Body body;
        std::uint64_t generation;
    };
    std::optional<Queued> queued;
    std::thread runner;
    std::list<Exchange> exchanges;
};

}  // namespace ombrix::jobs
