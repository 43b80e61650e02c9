#pragma once
// Keeps one search's restore point up to date while it runs: saves at most once per interval
// when offered the ledger, at once when told to, and never a state with fewer finished seeds
// over one it saved before (a late save from another thread must not undo a newer one).
// A due save writes on a thread of its own, so the search never waits for the disk; one save is
// under way at a time. Thread-safe.

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>

#include "checkpoint/checkpoint.h"

namespace ombrix::checkpoint {

class Keeper {
  public:
    using Clock = std::chrono::steady_clock;

    // `job` names the job and holds the state a resumed search started from (empty when fresh).
    Keeper(std::filesystem::path path, Checkpoint job, Clock::duration interval);
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;
    // Waits for a save under way.
    ~Keeper();

    // Starts a save when the interval has passed since the last attempt and no save is under
    // way; answers whether it started one. Throws std::filesystem::filesystem_error when the
    // save before failed to write the file.
    bool save_if_due(const compute::SearchLedger& ledger, double processing_seconds);
    // Waits for a save under way, then saves. Throws like save_if_due, for either save.
    void save_now(const compute::SearchLedger& ledger, double processing_seconds);

    const std::filesystem::path& path() const { return path_; }

  private:
    // The job at the ledger's state now; nothing when that is behind what was saved.
    std::optional<Checkpoint> snapshot(const compute::SearchLedger& ledger,
                                       double processing_seconds);
    // Call with the lock held: waits for the save under way and throws its error.
    void finish_pending();

    const std::filesystem::path path_;
    const Clock::duration interval_;
    std::mutex mutex_;
    Checkpoint job_;  // the spec and context; its state is the ledger's
    std::uint64_t seeds_saved_;
    Clock::time_point last_attempt_;
    std::future<void> pending_;
};

}  // namespace ombrix::checkpoint
