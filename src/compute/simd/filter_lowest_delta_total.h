#pragma once
// The Lowest Delta Total lane filter.
//
// Jobs of up to kWholeSum drawings whose sums need no holding have a form of their own for
// each count, chosen with the scanner: the terms unroll into straight code, with no jump into
// the middle of a run of them and no test of the job's flags in any window.

#include <cstdint>
#include <utility>

#include "compute/filter_bounds/lowest_delta_total.h"
#include "compute/lowest_delta_total.h"
#include "compute/scan_params.h"
#include "compute/simd/lane_filter.h"
#include "compute/simd/lane_targets.h"

namespace ombrix::compute::simd {
namespace {

// kCount drawings, or 0 for any number, the job's flags then read in every window.
template <unsigned L, std::uint32_t kCount>
struct LowestDeltaTotalFilter {
    using U32 = typename Lanes<L>::U32;
    LaneCaps<L, 2> caps;

    static constexpr bool kLanes = true;
    // Up to this many drawings every term is summed before the one test: no branch that could
    // mispredict, and a window's exact hits come from its own terms rather than from tracking
    // every value. Longer jobs stop at the first terms that rule a window out.
    static constexpr std::uint32_t kWholeSum = 16;
    static constexpr std::uint32_t kFixedCounts = kWholeSum;
    template <std::uint32_t N>
    using Fixed = LowestDeltaTotalFilter<L, N>;

    // The forms for a count read each window's sum of values plus Σ d_j (see whole).
    static constexpr bool kReadsTotal = kCount != 0;
    std::uint32_t total_start() const { return drawn_total_; }

    explicit LowestDeltaTotalFilter(const ScanParams& p) : reach_(reach_of(p)) {
        whole_ = p.count <= kWholeSum;
        for (std::uint32_t j = 0; j < p.count; ++j) drawn_total_ += p.targets[j];
    }
    static bool covers(const ScanParams&) { return true; }
    // Whether the job has a form of its own, Fixed<p.count>.
    static bool fixes(const ScanParams& p) {
        const Reach reach = reach_of(p);
        return p.count >= 1 && p.count <= kFixedCounts && reach.small && !reach.held;
    }
    // Where the drawings have slots, tracking hits costs less than the least term of every
    // window, which it spares all but the few windows near an equal value.
    bool reads_hits(bool slotted) const { return !whole_ || slotted; }

    void set(const ScanParams&, unsigned lane, const double* bound) {
        for (unsigned k = 0; k < 2; ++k) caps.set(lane, k, LowestDeltaTotal::cap_of(bound[k]));
    }

    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams& p, const LaneWindow<L>& w) const {
        if constexpr (kCount != 0) {
            return w.maybe_hit ? whole<true, false, true>(p, w) : whole<true, false, false>(p, w);
        } else {
            if (whole_) {
                return w.maybe_hit ? whole_of<true>(p, w) : whole_of<false>(p, w);
            }
            if (reach_.held) {
                return reach_.small ? early<true, true>(p, w) : early<false, true>(p, w);
            }
            return reach_.small ? early<true, false>(p, w) : early<false, false>(p, w);
        }
    }

  private:
    struct Reach {
        bool held;   // sums of differences could pass kSaturated
        bool small;  // a value less a drawing lies within ±(2^31 − 1)
    };

    static Reach reach_of(const ScanParams& p) {
        const DistanceReach reach = distance_reach(p);
        return {reach.total > kSaturated, reach.widest < 0x8000'0000u};
    }

    template <bool kMayHit>
    OMBRIX_ALWAYS_INLINE unsigned whole_of(const ScanParams& p, const LaneWindow<L>& w) const {
        if (reach_.held) {
            return reach_.small ? whole<true, true, kMayHit>(p, w)
                                : whole<false, true, kMayHit>(p, w);
        }
        return reach_.small ? whole<true, false, kMayHit>(p, w)
                            : whole<false, false, kMayHit>(p, w);
    }

    // A window with an exact hit also competes in the second list, under a cap that stays
    // loose until a search has scanned many seeds, so every window that may hold one needs
    // the hit test. It is folded into the sum: the terms are exact distances, and a zero among
    // them is an exact hit.
    //
    // Where no lane's window can hold one, a form for a count sums |g − d| as 2 max(g, d) − g − d:
    // T = 2 Σ max(g_j, d_j) − Σ g_j − Σ d_j, a max and an add per term where the distance takes
    // three operations, with Σ g_j + Σ d_j the window's sum the scan carries along. Every part is
    // taken modulo 2^32, and so is T; as no sum of distances reaches 2^32 − 1 in these forms (the
    // held limit is not needed), T modulo 2^32 is T.
    template <bool kSmall, bool kHeld, bool kMayHit>
    OMBRIX_ALWAYS_INLINE unsigned whole(const ScanParams& p, const LaneWindow<L>& w) const {
        if constexpr (kCount != 0 && !kHeld && !kMayHit) {
            U32 most{};
            const auto add = [&](std::uint32_t j) OMBRIX_LAMBDA_ALWAYS_INLINE {
                most += larger(w.g[j], splat<U32>(p.targets[j]));
            };
            each_of_fixed<kCount - 1>(add);
            most += larger(w.newest, splat<U32>(p.targets[kCount - 1]));
            return below_bits(most + most - w.total, caps.cap[0]);
        }
        U32 sum{};
        U32 least = splat<U32>(~0u);
        const auto add = [&](U32 value, std::uint32_t j) OMBRIX_LAMBDA_ALWAYS_INLINE {
            const U32 term = distance<kSmall>(value, splat<U32>(p.targets[j]));
            sum = kHeld ? add_held(sum, term) : sum + term;
            if constexpr (kMayHit) least = smaller(least, term);
        };
        // The newest value last and from its register: the rest of the sum is ready by then.
        const auto add_older = [&](std::uint32_t j) OMBRIX_LAMBDA_ALWAYS_INLINE { add(w.g[j], j); };
        if constexpr (kCount != 0) {
            each_of_fixed<kCount - 1>(add_older);
        } else {
            each_of_few(p.count - 1, add_older);
        }
        add(w.newest, kCount != 0 ? kCount - 1 : p.count - 1);
        const unsigned pass = below_bits(sum, caps.cap[0]);
        if (!kMayHit || p.winning_only != 0) return pass;
        return pass | (below_bits(sum, caps.cap[1]) & below_bits(least, splat<U32>(1u)));
    }

    // The exact test runs only for lanes that the first cap turned away.
    template <bool kSmall, bool kHeld>
    OMBRIX_ALWAYS_INLINE unsigned early(const ScanParams& p, const LaneWindow<L>& w) const {
        const unsigned pass = total_below<L, kSmall, kHeld>(p, w.g, caps.cap[0]);
        if (p.winning_only != 0) return pass;
        unsigned want = w.maybe_hit ? ~pass : 0u;
        if (want != 0)
            want &= below_bits(caps.cap[0], caps.cap[1]) & lane_bits(exact_hit<L>(p, w.g));
        if (want == 0) return pass;
        return pass | (want & total_below<L, kSmall, kHeld>(p, w.g, caps.cap[1]));
    }

    Reach reach_;
    bool whole_;                     // few enough drawings to sum every term at once
    std::uint32_t drawn_total_ = 0;  // Σ d_j, wrapped
};

template <unsigned L>
struct Filter<L, LowestDeltaTotal> : LowestDeltaTotalFilter<L, 0> {
    using LowestDeltaTotalFilter<L, 0>::LowestDeltaTotalFilter;
};

}  // namespace
}  // namespace ombrix::compute::simd
