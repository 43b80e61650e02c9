/*
 * Hands out a job's seeds in chunks and gathers the results. The constructor checks a starting
 * state, replays its candidates into the ranked lists and turns the gaps between finished spans
 * into work. claim takes seeds out of those gaps, and finish later records them as done. In
 * between, a chunk is in neither list of spans, so a state saved then leaves it out and a search
 * resumed from that state hands it out again.
 */
#include "compute/search_ledger.h"

#include <algorithm>
#include <stdexcept>

#include "compute/method.h"

namespace ombrix::compute {
namespace {

// Widened before subtracting: the span 0 … 2^32 − 1 holds 2^32 seeds, one more than 32 bits can
// count.
std::uint64_t span_seeds(const SeedSpan& span) { return std::uint64_t{span.last} - span.first + 1; }

std::vector<TopList> empty_lists(const JobSpec& spec) {
    const bool whole_keys = spec.method == Method::lowest_delta_total;
    return std::vector<TopList>(method_info(spec.method).list_count,
                                TopList(spec.keep, whole_keys));
}

// Binary search, so the spans must be ascending and apart. With {0, 9} and {20, 29}, seed 15 finds
// the second span as the first starting above it, and the one before ends at 9: not finished.
bool is_finished(const std::vector<SeedSpan>& finished, std::uint32_t seed) {
    const auto after =
        std::upper_bound(finished.begin(), finished.end(), seed,
                         [](std::uint32_t s, const SeedSpan& span) { return s < span.first; });
    return after != finished.begin() && std::prev(after)->last >= seed;
}

// The spans are checked before the candidates because is_finished relies on their order.
void check_state(const JobSpec& spec, const SearchState& state) {
    const auto lists = method_info(spec.method).list_count;
    if (state.lists.size() != lists) {
        throw std::invalid_argument("the saved search has the wrong number of ranked lists");
    }
    for (std::size_t i = 0; i < state.finished.size(); ++i) {
        const SeedSpan& span = state.finished[i];
        const bool inside =
            span.first >= spec.seed_start && span.last <= spec.seed_end && span.first <= span.last;
        // Touching spans are refused too: after {0, 9} the next may start at 11, not 10. In 64
        // bits, a last seed of 2^32 − 1 does not wrap to 0.
        const bool apart = i == 0 || std::uint64_t{state.finished[i - 1].last} + 1 < span.first;
        if (!inside || !apart) {
            throw std::invalid_argument("the saved search's finished seeds are not of this job");
        }
    }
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

SearchLedger::SearchLedger(const JobSpec& spec) : SearchLedger(spec, SearchState{{}, {}}) {}

// A reversed seed range only wraps the unsigned total here; the body throws before it is used.
SearchLedger::SearchLedger(const JobSpec& spec, const SearchState& state)
    : offsets_(std::uint64_t{spec.max_offset} + 1),
      seeds_total_(std::uint64_t{spec.seed_end} - spec.seed_start + 1),
      lists_(empty_lists(spec)) {
    if (spec.seed_start > spec.seed_end)
        throw std::invalid_argument("the first seed is above the last");
    SearchState start = state;
    // No lists at all stands for empty ones, which is how a fresh search passes check_state.
    if (start.lists.empty()) start.lists.resize(lists_.size());
    check_state(spec, start);
    finished_ = start.finished;
    for (std::size_t k = 0; k < lists_.size(); ++k) {
        for (const Candidate& c : start.lists[k]) lists_[k].add(c);
    }
    // The gaps between finished spans, from the last one down.
    std::uint64_t next = spec.seed_start;
    // For seeds 0 … 99 with {10, 19} and {50, 59} finished, the gaps are 0 … 9, 20 … 49 and 60 …
    // 99.
    for (const SeedSpan& span : finished_) {
        if (span.first > next) {
            unclaimed_.push_back({static_cast<std::uint32_t>(next), span.first - 1});
        }
        next = std::uint64_t{span.last} + 1;
        seeds_finished_ += span_seeds(span);
    }
    if (next <= spec.seed_end)
        unclaimed_.push_back({static_cast<std::uint32_t>(next), spec.seed_end});
    std::reverse(unclaimed_.begin(), unclaimed_.end());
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

// Each claimed chunk must be finished exactly once; a repeat would be counted twice and insert an
// overlapping span.
void SearchLedger::finish(const SeedChunk& chunk, const std::vector<ListedCandidate>& found) {
    std::lock_guard lock(mutex_);
    for (const ListedCandidate& f : found) {
        if (f.list < lists_.size()) lists_[f.list].add(f.candidate);
    }
    if (chunk.count == 0) return;
    mark_finished(static_cast<std::uint32_t>(chunk.first),
                  static_cast<std::uint32_t>(chunk.first + chunk.count - 1));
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

// One lock covers spans and lists, so the copy cannot catch finish halfway.
SearchState SearchLedger::state() const {
    std::lock_guard lock(mutex_);
    SearchState state{finished_, {}};
    for (const TopList& list : lists_) state.lists.push_back(list.candidates());
    return state;
}

std::vector<std::vector<Candidate>> SearchLedger::lists() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<Candidate>> out;
    for (const TopList& list : lists_) out.push_back(list.candidates());
    return out;
}

// Leaves out chunks claimed but not yet finished.
std::uint64_t SearchLedger::seeds_unclaimed() const {
    std::lock_guard lock(mutex_);
    std::uint64_t seeds = 0;
    for (const SeedSpan& gap : unclaimed_) seeds += span_seeds(gap);
    return seeds;
}

std::uint64_t SearchLedger::pairs_finished() const {
    std::lock_guard lock(mutex_);
    return seeds_finished_ * offsets_;
}

bool SearchLedger::all_finished() const {
    std::lock_guard lock(mutex_);
    return seeds_finished_ == seeds_total_;
}

}  // namespace ombrix::compute
