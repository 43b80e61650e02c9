#pragma once
// A search's restore point: the job's whole request, where its search stands (the seeds in
// flight too) and the processing time of every run so far, in a binary form with a format
// version and a checksum, so that a file from another version, a damaged one or one of another
// job is refused before any work is taken from it. Beside it, a small file keeps the processing
// time up to the last second or two, since a kill comes after the last restore point. Plain
// data and pure functions, but for the file helpers.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "compute/job_spec.h"
#include "compute/search_ledger.h"

namespace ombrix::checkpoint {

// Format 1 (no seeds in flight, no search id) is still read.
inline constexpr std::uint32_t kFormatVersion = 2;

struct Checkpoint {
    compute::JobSpec spec;
    // What else the writer needs to know the job again (the program: game, dates, account);
    // compared whole, like the spec, when a search is taken up.
    std::string context;
    compute::SearchState state;
    double processing_seconds = 0.0;  // every run so far
    std::int64_t saved_at = 0;        // seconds since 1970
    // Drawn when the search first starts and kept by every run of it; 0 in format 1.
    std::uint64_t search_id = 0;
};

class CheckpointError : public std::runtime_error {
  public:
    enum class Problem { unreadable, damaged, other_version };
    CheckpointError(Problem problem, const std::string& sentence)
        : std::runtime_error(sentence), problem_(problem) {}
    Problem problem() const { return problem_; }

  private:
    Problem problem_;
};

std::string encode(const Checkpoint& checkpoint);
// Throws CheckpointError (damaged or other_version); `name` goes into its sentence.
Checkpoint decode(std::string_view bytes, const std::string& name);

// Throws CheckpointError; an unreadable file is `unreadable`.
Checkpoint load(const std::filesystem::path& path);
// Throws std::filesystem::filesystem_error.
void save(const std::filesystem::path& path, const Checkpoint& checkpoint);

// Whether the checkpoint was written for this very job.
bool same_job(const Checkpoint& checkpoint, const compute::JobSpec& spec, std::string_view context);

// Seeds the saved search has finished.
std::uint64_t seeds_finished(const compute::SearchState& state);
// Pairs it has searched: of its finished seeds and of its seeds in flight.
std::uint64_t pairs_done(const compute::SearchState& state, const compute::JobSpec& spec);

// The file beside `path` that keeps the processing time between two restore points.
std::filesystem::path time_file(const std::filesystem::path& path);
// Throws std::filesystem::filesystem_error.
void save_time(const std::filesystem::path& path, std::uint64_t search_id, double seconds);
// The processing time of every run of the search `checkpoint` saved at `path`: the later of
// its own and its time file's, when that belongs to the same search.
double processing_seconds(const std::filesystem::path& path, const Checkpoint& checkpoint);

}  // namespace ombrix::checkpoint
