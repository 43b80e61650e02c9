#include "compute/top_list.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace ombrix::compute {

TopList::TopList(std::uint64_t capacity, bool whole_keys)
    : capacity_(capacity), whole_keys_(whole_keys) {}

bool TopList::add(const Candidate& candidate) {
    if (capacity_ == 0) return false;
    if (const auto found = by_seed_.find(candidate.seed); found != by_seed_.end()) {
        const Candidate& kept = *found->second;
        if (candidate.key > kept.key ||
            (candidate.key == kept.key && candidate.offset >= kept.offset)) {
            return false;
        }
        erase(found->second);
    } else if (kept_.size() >= capacity_) {
        const auto worst = std::prev(kept_.end());
        if (!Order{}(candidate, *worst)) return false;
        erase(worst);
    }
    insert(candidate);
    return true;
}

double TopList::admission_threshold() const {
    if (capacity_ == 0) return -std::numeric_limits<double>::infinity();
    if (kept_.size() < capacity_) return std::numeric_limits<double>::infinity();
    const double worst = std::prev(kept_.end())->key;
    // One step above the worst key, so ties still reach add: a worst whole key of 7 gives 8.
    return whole_keys_ ? worst + 1.0
                       : std::nextafter(worst, std::numeric_limits<double>::infinity());
}

double TopList::admission_threshold(std::uint32_t first_seed) const {
    if (capacity_ != 0 && kept_.size() >= capacity_) {
        const Candidate& worst = *std::prev(kept_.end());
        // With the worst seed below first_seed, the bound is its key itself, which shuts ties out.
        if (worst.seed < first_seed) return worst.key;
    }
    return admission_threshold();
}

std::vector<Candidate> TopList::candidates() const { return {kept_.begin(), kept_.end()}; }

std::vector<Candidate> TopList::first(std::size_t most) const {
    auto end = kept_.begin();
    std::advance(end, std::min(most, kept_.size()));
    return {kept_.begin(), end};
}

void TopList::insert(const Candidate& candidate) {
    by_seed_[candidate.seed] = kept_.insert(candidate).first;
}

void TopList::erase(Set::iterator position) {
    // Reads the seed through position, so it must precede the erase that invalidates it.
    by_seed_.erase(position->seed);
    kept_.erase(position);
}

}  // namespace ombrix::compute
