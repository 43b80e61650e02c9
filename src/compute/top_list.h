#pragma once
// One ranked list of a job: the best candidates, at most one per seed, at most `capacity`.
// Not thread-safe: the search's lock guards every call.

#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

namespace ombrix::compute {

struct Candidate {
    std::uint32_t seed = 0;
    std::uint32_t offset = 0;
    double key = 0.0;  // lower is better
};

class TopList {
  public:
    // By key, then by seed; the offset never decides, since a seed occurs at most once.
    struct Order {
        bool operator()(const Candidate& a, const Candidate& b) const {
            if (a.key < b.key) return true;
            if (b.key < a.key) return false;
            return a.seed < b.seed;
        }
    };

    TopList(std::uint64_t capacity, bool whole_keys);

    // Whether the list took the candidate.
    bool add(const Candidate& candidate);

    // The bound below which a key may still enter: +∞ until full, then just above the worst.
    double admission_threshold() const;

    // The same for seeds from `first_seed` on. When every kept seed lies below them, a key equal
    // to the worst loses on its seed, so the bound is the worst key itself: a method of few
    // distinct keys would otherwise return a tie from nearly every seed.
    double admission_threshold(std::uint32_t first_seed) const;

    // Best first.
    std::vector<Candidate> candidates() const;
    // The best `most` of them, best first.
    std::vector<Candidate> first(std::size_t most) const;

    std::size_t size() const { return kept_.size(); }
    std::uint64_t capacity() const { return capacity_; }
    bool whole_keys() const { return whole_keys_; }

  private:
    using Set = std::set<Candidate, Order>;

    void insert(const Candidate& candidate);
    void erase(Set::iterator position);

    std::uint64_t capacity_;
    bool whole_keys_;
    Set kept_;
    std::unordered_map<std::uint32_t, Set::iterator> by_seed_;
};

}  // namespace ombrix::compute
