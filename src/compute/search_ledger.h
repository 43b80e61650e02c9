#pragma once
// The book of one search's work: which seeds are finished, which are still to hand out, and the
// ranked lists built from finished seeds only. A search can start from an earlier ledger's
// state and still end with exactly the lists of an uninterrupted search, because a list keeps
// the best candidate per seed and then the best by key and seed, whatever order they came in.
// Thread-safe: every call takes the ledger's own lock, never held while calling out.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "compute/job_spec.h"
#include "compute/top_list.h"

namespace ombrix::compute {

// Seeds first … last, both included.
struct SeedSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool operator==(const SeedSpan&) const = default;
};

// Where a search stands; plain data that a checkpoint stores.
struct SearchState {
    std::vector<SeedSpan> finished;             // ascending, apart (never touching)
    std::vector<std::vector<Candidate>> lists;  // per ranked list, best first
};

// A candidate of list `list` found by a unit of work, offered when the unit is finished.
struct ListedCandidate {
    unsigned list = 0;
    Candidate candidate;
};

struct SeedChunk {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

class SearchLedger {
  public:
    // A fresh search of `spec`.
    explicit SearchLedger(const JobSpec& spec);
    // A search of `spec` taken up where `state` stands. Throws std::invalid_argument when the
    // state cannot belong to this job (seeds outside it, wrong number of lists, too long lists,
    // candidates of seeds not finished).
    SearchLedger(const JobSpec& spec, const SearchState& state);
    SearchLedger(const SearchLedger&) = delete;
    SearchLedger& operator=(const SearchLedger&) = delete;

    // The next seeds not yet handed out, at most `most` and never across a finished span.
    std::optional<SeedChunk> claim(std::uint64_t most);
    // Marks the chunk finished and offers its candidates, in one step.
    void finish(const SeedChunk& chunk, const std::vector<ListedCandidate>& found);

    // One admission threshold per list for seeds from `first_seed` on (see TopList), the rest
    // of `out` untouched.
    void thresholds(double* out, std::uint32_t first_seed = 0) const;
    bool list_full(unsigned list) const;

    SearchState state() const;
    std::vector<std::vector<Candidate>> lists() const;
    std::uint64_t seeds_unclaimed() const;
    // Pairs of finished seeds.
    std::uint64_t pairs_finished() const;
    bool all_finished() const;

  private:
    void mark_finished(std::uint32_t first, std::uint32_t last);

    const std::uint64_t offsets_;
    const std::uint64_t seeds_total_;
    mutable std::mutex mutex_;
    std::vector<TopList> lists_;
    std::vector<SeedSpan> finished_;   // ascending, apart
    std::vector<SeedSpan> unclaimed_;  // descending, so that claims take from the back
    std::uint64_t seeds_finished_ = 0;
};

}  // namespace ombrix::compute
