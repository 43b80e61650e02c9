#pragma once
// The per-seed scan that both backends run: walks a run of one seed's offsets and keeps the
// seed's best offset per ranked list. Touches only its arguments; host and device.

#include <cstdint>
#include <type_traits>

#include "compute/host_device.h"
#include "compute/scan_params.h"
#include "compute/window.h"
#include "compute/xorwow.h"

namespace ombrix::compute {

inline constexpr unsigned kMaxLists = 3;

// The best window of one seed so far; lives across every slice of the seed.
struct SeedBest {
    double best[kMaxLists];
    std::uint32_t offset[kMaxLists];

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE SeedBest fresh() {
        return SeedBest{{kInfinity, kInfinity, kInfinity}, {0, 0, 0}};
    }
};

// Bits n − 1 − j for every drawing j equal to v: the position of v in the windows it joins.
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint64_t hit_bits(const ScanParams& p, std::uint32_t v) {
    // Shifting as it goes puts drawing j at bit n − 1 − j without a variable shift.
    std::uint64_t bits = 0;
    for (std::uint32_t j = 0; j < p.count; ++j) {
        bits = (bits << 1) | static_cast<std::uint64_t>(p.targets[j] == v);
    }
    return bits;
}

// Whether a value may equal a drawing, by the one-word mask every backend holds.
struct MaskMembership {
    OMBRIX_HD explicit MaskMembership(const ScanParams&) {}
    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool may_hold(const ScanParams& p, std::uint32_t v) const {
        return ((p.target_mask >> target_hash(v)) & 1u) != 0;
    }
};

// The same question on 1,024 bits, for the processor: a value that equals no drawing reaches
// the comparisons about once in a hundred rather than once in six, sparing mispredicted
// branches. Too large for a GPU thread, which keeps the mask.
class TableMembership {
  public:
    explicit TableMembership(const ScanParams& p) {
        for (std::uint32_t j = 0; j < p.count; ++j) {
            const unsigned h = hash(p.targets[j]);
            words_[h >> 6] |= std::uint64_t{1} << (h & 63u);
        }
    }
    OMBRIX_ALWAYS_INLINE bool may_hold(const ScanParams&, std::uint32_t v) const {
        const unsigned h = hash(v);
        return ((words_[h >> 6] >> (h & 63u)) & 1u) != 0;
    }

  private:
    static OMBRIX_ALWAYS_INLINE unsigned hash(std::uint32_t v) { return (v * 2654435761u) >> 22; }

    std::uint64_t words_[16] = {};
};

// One seed's stream as it arrives, value by value: the last 64 values (mirrored, so every
// window is contiguous), the exact-hit mask and the rise bits. Kept apart from the generator
// so several seeds can be fed side by side.
template <class M, class Membership>
struct SeedStream {
    Membership membership;
    std::uint32_t ring[128];
    std::uint64_t hits = 0;
    std::uint64_t directions = 0;
    std::uint32_t last = 0;

    OMBRIX_HD explicit SeedStream(const ScanParams& p) : membership(p) {}

    // Value number i of this run; the window that ends at it starts at slot (i − n + 1) mod 64.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void push(const ScanParams& p, std::uint64_t i,
                                             std::uint32_t v) {
        const std::uint32_t slot = static_cast<std::uint32_t>(i) & 63u;
        ring[slot] = v;
        ring[slot + 64] = v;
        hits >>= 1;
        if (membership.may_hold(p, v)) hits |= hit_bits(p, v);
        if constexpr (M::kUsesDirections) {
            directions = (directions << 1) | (i > 0 && v > last ? 1u : 0u);
            last = v;
        }
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE Window window(const ScanParams& p, std::uint64_t i) const {
        const std::uint32_t start = static_cast<std::uint32_t>(i + 1 - p.count) & 63u;
        return Window{ring + start, (hits & 1u) != 0, directions};
    }
};

// The bounds as a scorer reads them. Scorers that turn bounds into something cheaper to test
// (integer caps) declare a Limits type, and the scan prepares it only when a bound moves.
template <class M, class = void>
struct ScanLimits {
    double bound[M::kLists];
    double found[M::kLists];  // where the scorer writes the keys it yields

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void prepare(const ScanParams&) {}
    OMBRIX_HD OMBRIX_ALWAYS_INLINE unsigned keys(const ScanParams& p, const Window& w,
                                                 double* keys) const {
        return M::keys(p, w, bound, keys);
    }
};

template <class M>
struct ScanLimits<M, std::void_t<typename M::Limits>> {
    double bound[M::kLists];
    double found[M::kLists];
    typename M::Limits prepared;

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void prepare(const ScanParams& p) {
        prepared = M::limits(p, bound);
    }
    OMBRIX_HD OMBRIX_ALWAYS_INLINE unsigned keys(const ScanParams& p, const Window& w,
                                                 double* keys) const {
        return M::keys(p, w, prepared, keys);
    }
};

// Scores one complete window against the seed's bounds and records what beat them.
template <class M>
OMBRIX_HD OMBRIX_ALWAYS_INLINE void score_window(const ScanParams& p, const Window& w,
                                                 std::uint32_t offset, ScanLimits<M>& limits,
                                                 SeedBest& best) {
    if (p.winning_only != 0 && !w.hit) return;
    const unsigned got = limits.keys(p, w, limits.found);
    if (got == 0) return;
    for (unsigned k = 0; k < M::kLists; ++k) {
        if (got & (1u << k)) {
            best.best[k] = limits.found[k];
            best.offset[k] = offset;
            limits.bound[k] = limits.found[k];
        }
    }
    limits.prepare(p);
}

// Scans offsets base … base + count − 1 of the seed whose generator `rng` yields value number
// `base` next; draws count + n − 1 values. When `save` is given it receives the generator from
// which value base + count follows, where the next run of offsets starts.
template <class M, class Membership = MaskMembership>
OMBRIX_HD void scan_seed(const ScanParams& p, Xorwow& rng, std::uint32_t base, std::uint32_t count,
                         const double* thresholds, SeedBest& best, Xorwow* save) {
    ScanLimits<M> limits;
    for (unsigned k = 0; k < M::kLists; ++k) {
        limits.bound[k] = min_of(thresholds[k], best.best[k]);
        limits.found[k] = kInfinity;
    }
    limits.prepare(p);

    // A local copy lets the generator live in registers rather than behind the reference.
    Xorwow local = rng;
    SeedStream<M, Membership> stream(p);
    const std::uint64_t warm = p.count - 1;
    const std::uint64_t total = static_cast<std::uint64_t>(count) + warm;
    const std::uint64_t save_after = save != nullptr ? count - std::uint64_t{1} : total;
    std::uint64_t i = 0;
    // The first n − 1 values complete no window yet.
    for (; i < warm; ++i) {
        stream.push(p, i, fast_position(local.next(), p.range_magic, p.range));
        if (i == save_after && save != nullptr) *save = local;
    }
    for (; i < total; ++i) {
        stream.push(p, i, fast_position(local.next(), p.range_magic, p.range));
        if (i == save_after && save != nullptr) *save = local;
        const auto offset = static_cast<std::uint32_t>(base + (i - warm));
        score_window<M>(p, stream.window(p, i), offset, limits, best);
    }
    rng = local;
}

}  // namespace ombrix::compute
