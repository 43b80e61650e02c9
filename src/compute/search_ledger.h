#pragma once
// The book of one search's work: which seeds are finished, which are part way through their
// offsets (where each stands and the best windows it gave so far), which are still to hand out,
// and the ranked lists built from finished seeds only. A search can start from an earlier
// ledger's state and still end with exactly the lists of an uninterrupted search, because a
// list keeps the best candidate per seed and then the best by key and seed, whatever order they
// came in, and a seed taken up part way goes on with the bests it had.
// Thread-safe: every call takes the ledger's own lock, never held while calling out.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "compute/job_spec.h"
#include "compute/scan.h"
#include "compute/top_list.h"

namespace ombrix::compute {

// Seeds first … last, both included.
struct SeedSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool operator==(const SeedSpan&) const = default;
};

// A seed part way through its offsets: those before `next_offset` are scanned, and `best`
// holds what they gave.
struct SeedInFlight {
    std::uint32_t seed = 0;
    std::uint32_t next_offset = 0;
    SeedBest best = SeedBest::fresh();
};

// Where a search stands; plain data that a checkpoint stores.
struct SearchState {
    std::vector<SeedSpan> finished;             // ascending, apart (never touching)
    std::vector<std::vector<Candidate>> lists;  // per ranked list, best first
    std::vector<SeedInFlight> in_flight;        // ascending by seed, none of them finished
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

// Consecutive seeds a stopped search left at one offset, to be scanned on from there.
struct FlightClaim {
    SeedChunk seeds;
    std::uint32_t next_offset = 0;
    std::vector<SeedBest> best;  // one per seed
};

// The ledger as a save takes it: its seeds whole, and of its lists only what they took since
// the last take, in order, which a copy of the lists replays to the same lists.
struct LedgerChanges {
    std::vector<SeedSpan> finished;
    std::vector<SeedInFlight> in_flight;
    std::vector<ListedCandidate> taken;
    std::uint64_t pairs_done = 0;
};

// The job's ranked lists, empty: one per list of its method, of the job's capacity.
std::vector<TopList> make_lists(const JobSpec& spec);

class SearchLedger {
  public:
    // A fresh search of `spec`.
    explicit SearchLedger(const JobSpec& spec);
    // A search of `spec` taken up where `state` stands. Throws std::invalid_argument when the
    // state cannot belong to this job (seeds outside it, wrong number of lists, too long lists,
    // candidates of seeds not finished, seeds in flight past their offsets).
    SearchLedger(const JobSpec& spec, const SearchState& state);
    SearchLedger(const SearchLedger&) = delete;
    SearchLedger& operator=(const SearchLedger&) = delete;

    // Seeds in flight that an earlier search left, at most `most`: the lowest of them with the
    // seeds after it at the same offset. From then on they are in flight for this search.
    std::optional<FlightClaim> claim_in_flight(std::uint64_t most);
    // The next fresh seeds not yet handed out, at most `most` and never across a finished span.
    std::optional<SeedChunk> claim(std::uint64_t most);
    // The chunk's seeds stand at `next_offset` with these bests (one per seed): what a save
    // keeps of them and a later search takes up. Replaces what was noted of them before.
    void note_in_flight(const SeedChunk& seeds, std::uint32_t next_offset, const SeedBest* best);
    // Marks the chunk finished and offers its candidates, in one step.
    void finish(const SeedChunk& chunk, const std::vector<ListedCandidate>& found);

    // One admission threshold per list for seeds from `first_seed` on (see TopList), the rest
    // of `out` untouched.
    void thresholds(double* out, std::uint32_t first_seed = 0) const;
    bool list_full(unsigned list) const;

    SearchState state() const;
    // Copies every list: for the end of a search, not for its progress, since lists may hold a
    // million candidates each.
    std::vector<std::vector<Candidate>> lists() const;
    // The best `most` candidates of a list, and how many it holds: cheap at any time.
    std::vector<Candidate> best(unsigned list, std::size_t most) const;
    std::size_t list_size(unsigned list) const;
    // From now on take_changes answers what the lists took since the call before.
    void record_changes();
    LedgerChanges take_changes();
    // Seeds not handed out to this search yet, in flight or fresh.
    std::uint64_t seeds_unclaimed() const;
    // Pairs of finished seeds.
    std::uint64_t pairs_finished() const;
    // Those and the scanned offsets of seeds in flight.
    std::uint64_t pairs_done() const;
    bool all_finished() const;

  private:
    struct Flight {
        std::uint32_t next_offset = 0;
        std::vector<SeedBest> best;  // one per seed of the chunk
    };

    void mark_finished(std::uint32_t first, std::uint32_t last);
    std::vector<SeedInFlight> in_flight_locked() const;
    std::uint64_t pairs_done_locked() const;

    const std::uint64_t offsets_;
    const std::uint64_t seeds_total_;
    mutable std::mutex mutex_;
    std::vector<TopList> lists_;
    std::vector<SeedSpan> finished_;      // ascending, apart
    std::vector<SeedSpan> unclaimed_;     // descending, so that claims take from the back
    std::vector<SeedInFlight> waiting_;   // left in flight before, not claimed yet; descending
    std::map<std::uint32_t, Flight> flying_;  // by the chunk's first seed
    std::uint64_t seeds_finished_ = 0;
    bool recording_ = false;
    std::vector<ListedCandidate> taken_;  // while recording
};

}  // namespace ombrix::compute
