#pragma once
// The restore point of one `ombrix-scan scan --checkpoint FILE`: the search is taken up from
// FILE when it exists, seeds in flight included, and FILE is saved while the search runs, at
// most once per interval, and when it ends or is interrupted. One process at a time uses FILE
// (a lock on FILE.lock for the life of the object); FILE.time keeps the processing time between
// saves. Without a file the search simply starts at its first seed. Called from the search's
// progress callback, under the search's lock.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "checkpoint/keeper.h"
#include "command_line.h"
#include "compute/search_ledger.h"
#include "config/private_files.h"

namespace ombrix::scan_tool {

// A FILE that cannot be taken up; its text is the line to show, and the exit code is 1.
class CheckpointRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ScanCheckpoint {
  public:
    // Throws CheckpointRefused.
    explicit ScanCheckpoint(const ScanCommand& command);

    compute::SearchLedger& ledger() { return *ledger_; }
    // Saves when due; a failed save is told once on standard error and the search goes on.
    void offer();
    void save_now();
    // Of this run and, when taken up from FILE, of the runs before it.
    double processing_seconds() const;

  private:
    void save(bool only_if_due);

    std::optional<config::FileLock> lock_;
    std::unique_ptr<compute::SearchLedger> ledger_;
    std::optional<checkpoint::Keeper> keeper_;
    double seconds_before_ = 0.0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    bool warned_ = false;
};

}  // namespace ombrix::scan_tool
