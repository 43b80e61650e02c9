#pragma once
// Keeps one search's restore point up to date while it runs: saves at most once per interval
// when offered, at once when told to, and between saves keeps the processing time in the time
// file every couple of seconds. A save takes from the ledger only what its lists took since the
// save before and replays it into lists of its own, so the search waits for a copy of its seeds,
// never of its lists; the replay, the encoding and the writing run on a thread of their own, one
// save at a time. Thread-safe.

#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "compute/search_ledger.h"
#include "compute/top_list.h"

namespace ombrix::checkpoint {

class Keeper {
  public:
    using Clock = std::chrono::steady_clock;

    // `job` names the job and holds the state `ledger` was made from (empty when fresh); the
    // ledger must outlive the keeper and be taken by no other. With `from_file`, the file at
    // `path` holds the search already (it was taken up from there).
    Keeper(std::filesystem::path path, Checkpoint job, Clock::duration interval,
           compute::SearchLedger& ledger, bool from_file);
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;
    // Waits for a save under way.
    ~Keeper();

    // Starts a save when the interval has passed since the last attempt and no save is under
    // way (else maybe a write of the time file); answers whether it started a save. Throws
    // std::filesystem::filesystem_error when the write before failed.
    bool save_if_due(double processing_seconds);
    // Waits for a save under way, then saves. Throws like save_if_due, for either save.
    void save_now(double processing_seconds);
    // Whether the file holds this search: a save of it succeeded, or it was taken up from there.
    bool holds_search();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t search_id() const { return job_.search_id; }

  private:
    // Call with the lock held: waits for the write under way and keeps its error.
    void finish_pending();
    // Call with the lock held: throws the error of a write that failed, once.
    void throw_failure();
    // On the writing thread, or under the lock: the lists as they now stand, and the file.
    void write(const compute::LedgerChanges& changes, double processing_seconds,
               std::int64_t saved_at);

    const std::filesystem::path path_;
    const Clock::duration interval_;
    compute::SearchLedger& ledger_;
    std::mutex mutex_;
    Checkpoint job_;  // the spec, context and id; its state is the ledger's
    std::vector<compute::TopList> lists_;  // as the last save left them; its thread's alone
    Clock::time_point last_attempt_;
    Clock::time_point last_time_write_;
    std::future<void> pending_;
    bool pending_is_save_ = false;
    std::exception_ptr failure_;
    bool holds_search_;
};

}  // namespace ombrix::checkpoint
