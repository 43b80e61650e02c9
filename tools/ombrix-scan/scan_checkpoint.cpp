/*
 * Ties a search's ledger to an optional restore point. The constructor takes the lock, loads the
 * file if there is one, checks that it belongs to this search and builds the ledger from its
 * state; both ways of saving then meet in one function that hands the keeper the total processing
 * time. Refusals stop the search before it starts, whereas a file system error during a later save
 * does not.
 */
#include "scan_checkpoint.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ombrix::scan_tool {
namespace {

std::chrono::steady_clock::duration interval_of(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

ScanCheckpoint::ScanCheckpoint(const ScanCommand& command) {
    const compute::JobSpec& spec = command.spec;
    // With no file there is neither lock nor keeper, and the missing keeper turns every later save
    // into a no-op.
    if (command.checkpoint.empty()) {
        ledger_ = std::make_unique<compute::SearchLedger>(spec);
        return;
    }
    const std::filesystem::path path = command.checkpoint;
    std::filesystem::path lock_file = path;
    lock_file += ".lock";
    // Taken before the file is looked at, so that two searches cannot both take up the same state.
    lock_ = config::FileLock::try_take(lock_file);
    if (!lock_) {
        throw CheckpointRefused("Another ombrix-scan is using the restore point " + path.string() +
                                "; give this search a file of its own.");
    }
    // The state of a fresh search, replaced below when a file is kept.
    checkpoint::Checkpoint job{spec, {}, {}, 0.0, 0, 0};
    std::error_code error;
    // Anything in the file's place, a link or one that cannot be looked at, is read and refused.
    const bool kept =
        std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
    if (kept) {
        try {
            job = checkpoint::load(path);
        } catch (const checkpoint::CheckpointError& refused) {
            throw CheckpointRefused(std::string(refused.what()) +
                                    " Remove it to start the search afresh.");
        }
        if (!checkpoint::same_job(job, spec, {})) {
            throw CheckpointRefused("The restore point " + path.string() +
                                    " belongs to another search; give this search a file of "
                                    "its own.");
        }
        seconds_before_ = checkpoint::processing_seconds(path, job);
    }
    try {
        // A state the ledger rejects as an invalid argument is reported as a damaged file.
        ledger_ = std::make_unique<compute::SearchLedger>(spec, job.state);
    } catch (const std::invalid_argument&) {
        throw CheckpointRefused("The restore point " + path.string() +
                                " is damaged. Remove it to start the search afresh.");
    }
    // The job is moved only now, after the ledger has been built from its state. keeper_ is
    // declared after ledger_, so it is destroyed before the ledger it was given.
    keeper_.emplace(path, std::move(job), interval_of(command.checkpoint_seconds), *ledger_, kept);
}

void ScanCheckpoint::offer() { save(true); }

void ScanCheckpoint::save_now() { save(false); }

// started_ is set when the object is made, so loading the file counts as well. With 120 s from
// earlier runs and 30 s in this one, it gives 150.
double ScanCheckpoint::processing_seconds() const {
    return seconds_before_ +
           std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void ScanCheckpoint::save(bool only_if_due) {
    if (!keeper_) return;
    try {
        if (only_if_due) {
            keeper_->save_if_due(processing_seconds());
        } else {
            keeper_->save_now(processing_seconds());
        }
    } catch (const std::filesystem::filesystem_error& error) {
        // Later failures stay silent, but each call still tries to save, so a passing fault does
        // not end the saving.
        if (warned_) return;
        warned_ = true;
        std::fprintf(stderr,
                     "ombrix-scan: the restore point cannot be saved (%s); the search goes on "
                     "without it\n",
                     error.what());
    }
}

}  // namespace ombrix::scan_tool
