#pragma once
// Keeps one search's restore point up to date while it runs: saves at most once per interval
// when offered the ledger, at once when told to, and never a state with fewer finished seeds
// over one it saved before (a late save from another thread must not undo a newer one).
// Thread-safe; a save holds the keeper's lock, never the ledger's, while it writes.

#include <chrono>
#include <filesystem>
#include <mutex>

#include "checkpoint/checkpoint.h"

namespace ombrix::checkpoint {

class Keeper {
  public:
    using Clock = std::chrono::steady_clock;

    // `job` names the job and holds the state a resumed search started from (empty when fresh).
    Keeper(std::filesystem::path path, Checkpoint job, Clock::duration interval);

    // Saves when the interval has passed since the last attempt; answers whether it saved.
    // Throws std::filesystem::filesystem_error when the file cannot be written.
    bool save_if_due(const compute::SearchLedger& ledger, double processing_seconds);
    // Throws like save_if_due.
    void save_now(const compute::SearchLedger& ledger, double processing_seconds);

    const std::filesystem::path& path() const { return path_; }

  private:
    void save_locked(const compute::SearchLedger& ledger, double processing_seconds);

    const std::filesystem::path path_;
    const Clock::duration interval_;
    std::mutex mutex_;
    Checkpoint job_;
    std::uint64_t seeds_saved_;
    Clock::time_point last_attempt_;
};

}  // namespace ombrix::checkpoint
