#include "compute/search_ledger.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "compute/method.h"

namespace ombrix::compute {
namespace {

// Widened before subtracting: the span 0 … 2^32 − 1 holds 2^32 seeds, one more than 32 bits can
// count.
std::uint64_t span_seeds(const SeedSpan& span) { return std::uint64_t{span.last} - span.first + 1; }

// Binary search, so the spans must be ascending and apart. With {0, 9} and {20, 29}, seed 15 finds
// the second span as the first starting above it, and the one before ends at 9: not finished.
bool is_finished(const std::vector<SeedSpan>& finished, std::uint32_t seed) {
    const auto after =
        std::upper_bound(finished.begin(), finished.end(), seed,
                         [](std::uint32_t s, const SeedSpan& span) { return s < span.first; });
    return after != finished.begin() && std::prev(after)->last >= seed;
}

void check_finished(const JobSpec& spec, const std::vector<SeedSpan>& finished) {
    for (std::size_t i = 0; i < finished.size(); ++i) {
        const SeedSpan& span = finished[i];
        const bool inside =
            span.first >= spec.seed_start && span.last <= spec.seed_end && span.first <= span.last;
        const bool apart = i == 0 || std::uint64_t{finished[i - 1].last} + 1 < span.first;
        if (!inside || !apart) {
            throw std::invalid_argument("the saved search's finished seeds are not of this job");
        }
    }
}

// A seed in flight stands inside the job, past no offset of it, and its bests lie before where
// it stands.
void check_in_flight(const JobSpec& spec, const SearchState& state, unsigned lists) {
    for (std::size_t i = 0; i < state.in_flight.size(); ++i) {
        const SeedInFlight& f = state.in_flight[i];
        bool fits = f.seed >= spec.seed_start && f.seed <= spec.seed_end &&
                    f.next_offset <= spec.max_offset && !is_finished(state.finished, f.seed) &&
                    (i == 0 || state.in_flight[i - 1].seed < f.seed);
        for (unsigned k = 0; k < lists; ++k) {
            if (std::isnan(f.best.best[k]) ||
                (f.best.best[k] != kInfinity && f.best.offset[k] >= f.next_offset)) {
                fits = false;
            }
        }
        if (!fits) {
            throw std::invalid_argument("the saved search's seeds in flight are not of this job");
        }
    }
}

void check_state(const JobSpec& spec, const SearchState& state) {
    const auto lists = method_info(spec.method).list_count;
    if (state.lists.size() != lists) {
        throw std::invalid_argument("the saved search has the wrong number of ranked lists");
    }
    check_finished(spec, state.finished);
    check_in_flight(spec, state, lists);
    for (const auto& list : state.lists) {
        if (list.size() > spec.keep) {
            throw std::invalid_argument("the saved search keeps more candidates than the job");
        }
        for (const Candidate& c : list) {
            if (!is_finished(state.finished, c.seed) || c.offset > spec.max_offset) {
                throw std::invalid_argument("the saved search lists a seed it has not finished");
            }
        }
    }
}

}  // namespace

std::vector<TopList> make_lists(const JobSpec& spec) {
    const bool whole_keys = spec.method == Method::lowest_delta_total;
    return std::vector<TopList>(method_info(spec.method).list_count,
                                TopList(spec.keep, whole_keys));
}

SearchLedger::SearchLedger(const JobSpec& spec) : SearchLedger(spec, SearchState{}) {}

SearchLedger::SearchLedger(const JobSpec& spec, const SearchState& state)
    : offsets_(std::uint64_t{spec.max_offset} + 1),
      seeds_total_(std::uint64_t{spec.seed_end} - spec.seed_start + 1),
      lists_(make_lists(spec)) {
    if (spec.seed_start > spec.seed_end)
        throw std::invalid_argument("the first seed is above the last");
    SearchState start = state;
    if (start.lists.empty()) start.lists.resize(lists_.size());
    check_state(spec, start);
    finished_ = start.finished;
    for (std::size_t k = 0; k < lists_.size(); ++k) {
        for (const Candidate& c : start.lists[k]) lists_[k].add(c);
    }
    // Everything that is neither finished nor in flight is handed out fresh, from the last
    // gap down.
    std::vector<SeedSpan> taken = finished_;
    for (const SeedInFlight& f : start.in_flight) taken.push_back({f.seed, f.seed});
    std::sort(taken.begin(), taken.end(),
              [](const SeedSpan& a, const SeedSpan& b) { return a.first < b.first; });
    std::uint64_t next = spec.seed_start;
    for (const SeedSpan& span : taken) {
        if (span.first > next) {
            unclaimed_.push_back({static_cast<std::uint32_t>(next), span.first - 1});
        }
        next = std::uint64_t{span.last} + 1;
    }
    if (next <= spec.seed_end)
        unclaimed_.push_back({static_cast<std::uint32_t>(next), spec.seed_end});
    std::reverse(unclaimed_.begin(), unclaimed_.end());
    for (const SeedSpan& span : finished_) seeds_finished_ += span_seeds(span);
    waiting_.assign(start.in_flight.rbegin(), start.in_flight.rend());
}

std::optional<FlightClaim> SearchLedger::claim_in_flight(std::uint64_t most) {
    std::lock_guard lock(mutex_);
    if (waiting_.empty() || most == 0) return std::nullopt;
    FlightClaim claim;
    claim.seeds.first = waiting_.back().seed;
    claim.next_offset = waiting_.back().next_offset;
    while (!waiting_.empty() && claim.best.size() < most &&
           waiting_.back().seed == claim.seeds.first + claim.best.size() &&
           waiting_.back().next_offset == claim.next_offset) {
        claim.best.push_back(waiting_.back().best);
        waiting_.pop_back();
    }
    claim.seeds.count = claim.best.size();
    flying_[static_cast<std::uint32_t>(claim.seeds.first)] = {claim.next_offset, claim.best};
    return claim;
}

// Nothing returned means no seeds are left to hand out, not that the search is over: other chunks
// may still be in work.
std::optional<SeedChunk> SearchLedger::claim(std::uint64_t most) {
    std::lock_guard lock(mutex_);
    if (unclaimed_.empty() || most == 0) return std::nullopt;
    SeedSpan& gap = unclaimed_.back();
    const SeedChunk chunk{gap.first, std::min(most, span_seeds(gap))};
    // A used-up gap is removed, as moving its start past its end would leave an invalid span. From
    // 20 … 49, a claim of 16 leaves 36 … 49.
    if (chunk.count == span_seeds(gap)) {
        unclaimed_.pop_back();
    } else {
        gap.first = static_cast<std::uint32_t>(chunk.first + chunk.count);
    }
    return chunk;
}

void SearchLedger::note_in_flight(const SeedChunk& seeds, std::uint32_t next_offset,
                                  const SeedBest* best) {
    std::lock_guard lock(mutex_);
    Flight& flight = flying_[static_cast<std::uint32_t>(seeds.first)];
    flight.next_offset = next_offset;
    flight.best.assign(best, best + seeds.count);
}

void SearchLedger::finish(const SeedChunk& chunk, const std::vector<ListedCandidate>& found) {
    std::lock_guard lock(mutex_);
    for (const ListedCandidate& f : found) {
        if (f.list >= lists_.size()) continue;
        const bool took = lists_[f.list].add(f.candidate);
        if (took && recording_) taken_.push_back(f);
    }
    if (chunk.count == 0) return;
    const auto first = static_cast<std::uint32_t>(chunk.first);
    const auto last = static_cast<std::uint32_t>(chunk.first + chunk.count - 1);
    flying_.erase(flying_.lower_bound(first), flying_.upper_bound(last));
    mark_finished(first, last);
    seeds_finished_ += chunk.count;
}

// The caller holds the mutex, which cannot be locked twice. Finishing 10 … 19 between {0, 9} and
// {20, 29} joins first to {10, 29}, then to {0, 29}.
void SearchLedger::mark_finished(std::uint32_t first, std::uint32_t last) {
    auto at =
        std::lower_bound(finished_.begin(), finished_.end(), first,
                         [](const SeedSpan& span, std::uint32_t s) { return span.first < s; });
    at = finished_.insert(at, SeedSpan{first, last});
    // Join the neighbours it touches, so the spans stay few however the chunks finish.
    if (auto next = std::next(at);
        next != finished_.end() && std::uint64_t{at->last} + 1 == next->first) {
        at->last = next->last;
        // Erasing the later neighbour keeps `at` valid for the join with the earlier one.
        finished_.erase(next);
    }
    if (at != finished_.begin()) {
        if (auto before = std::prev(at); std::uint64_t{before->last} + 1 == at->first) {
            before->last = at->last;
            finished_.erase(at);
        }
    }
}

void SearchLedger::thresholds(double* out, std::uint32_t first_seed) const {
    std::lock_guard lock(mutex_);
    for (std::size_t k = 0; k < lists_.size(); ++k) {
        out[k] = lists_[k].admission_threshold(first_seed);
    }
}

bool SearchLedger::list_full(unsigned list) const {
    std::lock_guard lock(mutex_);
    // An index past the lists counts as full, in line with finish, which drops its candidates.
    return list >= lists_.size() || lists_[list].size() >= lists_[list].capacity();
}

std::vector<SeedInFlight> SearchLedger::in_flight_locked() const {
    std::vector<SeedInFlight> flying;
    for (const auto& [first, flight] : flying_) {
        for (std::size_t i = 0; i < flight.best.size(); ++i) {
            flying.push_back({static_cast<std::uint32_t>(first + i), flight.next_offset,
                              flight.best[i]});
        }
    }
    // Both ascending already: merged, never sorted, since a save takes this under the lock.
    std::vector<SeedInFlight> all;
    all.reserve(waiting_.size() + flying.size());
    std::merge(waiting_.rbegin(), waiting_.rend(), flying.begin(), flying.end(),
               std::back_inserter(all),
               [](const SeedInFlight& a, const SeedInFlight& b) { return a.seed < b.seed; });
    return all;
}

SearchState SearchLedger::state() const {
    std::lock_guard lock(mutex_);
    SearchState state{finished_, {}, in_flight_locked()};
    for (const TopList& list : lists_) state.lists.push_back(list.candidates());
    return state;
}

std::vector<std::vector<Candidate>> SearchLedger::lists() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<Candidate>> out;
    for (const TopList& list : lists_) out.push_back(list.candidates());
    return out;
}

std::vector<Candidate> SearchLedger::best(unsigned list, std::size_t most) const {
    std::lock_guard lock(mutex_);
    return list < lists_.size() ? lists_[list].first(most) : std::vector<Candidate>{};
}

std::size_t SearchLedger::list_size(unsigned list) const {
    std::lock_guard lock(mutex_);
    return list < lists_.size() ? lists_[list].size() : 0;
}

void SearchLedger::record_changes() {
    std::lock_guard lock(mutex_);
    recording_ = true;
    taken_.clear();
}

LedgerChanges SearchLedger::take_changes() {
    std::lock_guard lock(mutex_);
    LedgerChanges changes{finished_, in_flight_locked(), {}, pairs_done_locked()};
    changes.taken.swap(taken_);
    return changes;
}

std::uint64_t SearchLedger::seeds_unclaimed() const {
    std::lock_guard lock(mutex_);
    std::uint64_t seeds = waiting_.size();
    for (const SeedSpan& gap : unclaimed_) seeds += span_seeds(gap);
    return seeds;
}

std::uint64_t SearchLedger::pairs_finished() const {
    std::lock_guard lock(mutex_);
    return seeds_finished_ * offsets_;
}

std::uint64_t SearchLedger::pairs_done_locked() const {
    std::uint64_t pairs = seeds_finished_ * offsets_;
    for (const SeedInFlight& f : waiting_) pairs += f.next_offset;
    for (const auto& [first, flight] : flying_) pairs += flight.next_offset * flight.best.size();
    return pairs;
}

std::uint64_t SearchLedger::pairs_done() const {
    std::lock_guard lock(mutex_);
    return pairs_done_locked();
}

bool SearchLedger::all_finished() const {
    std::lock_guard lock(mutex_);
    return seeds_finished_ == seeds_total_;
}

}  // namespace ombrix::compute
