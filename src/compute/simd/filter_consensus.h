#pragma once
// The Multi-Window Consensus lane filter: the weighted block sums of consensus_weights against
// consensus_cap, a lane dropped once its prefix reaches the cap (every prefix of the sum is a
// lower bound). Each block is added by a fused multiply-add, its product unrounded, which stays
// within the same 9 × 2^-24.

#include <cmath>
#include <cstdint>

#include "compute/filter_bounds/multi_window_consensus.h"
#include "compute/multi_window_consensus.h"
#include "compute/scan_params.h"
#include "compute/simd/float_lanes.h"
#include "compute/simd/lane_filter.h"

namespace ombrix::compute::simd {
namespace {

// kWindows windows (their sizes are 5, 10, … 30 in every job), or 0 for any number.
template <unsigned L, std::uint32_t kWindows>
struct ConsensusFilter {
    using U32 = typename Lanes<L>::U32;
    using I32 = typename Lanes<L>::I32;
    using F32 = typename FloatLanes<L>::F32;

    static constexpr bool kLanes = true;
    static bool covers(const ScanParams&) { return true; }
    // A form for each number of windows, as the job's count of drawings gives it: the blocks'
    // terms in straight code.
    static constexpr std::uint32_t kFixedCounts = 64;
    template <std::uint32_t N>
    using Fixed = ConsensusFilter<L, (N / 5 < kMaxWindows ? N / 5 : kMaxWindows)>;
    static bool fixes(const ScanParams& p) {
        if (p.window_count == 0 || p.window_count != smaller(p.count / 5, kMaxWindows)) {
            return false;
        }
        for (std::uint32_t l = 0; l < p.window_count; ++l) {
            if (p.window_sizes[l] != 5 * (l + 1)) return false;
        }
        return true;
    }

    // The block sums are converted as signed integers.
    explicit ConsensusFilter(const ScanParams& p)
        : blocks_(p.window_count), weighed_(consensus_weights(p, std::uint64_t{1} << 31)) {}

    void set(const ScanParams& p, unsigned lane, const double* bounds) {
        cap_[lane] = consensus_cap(bounds[0], p.weight_sum);
    }

    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams& p, const LaneWindow<L>& w) const {
        return weighed_.shift == 0 ? below<true>(p, w) : below<false>(p, w);
    }

  private:
    // Narrow: every difference fits 31 bits, so a signed difference and its size give it.
    template <bool kNarrow>
    OMBRIX_ALWAYS_INLINE unsigned below(const ScanParams& p, const LaneWindow<L>& w) const {
        F32 score{};
        unsigned alive = ~0u;  // a job without windows scores every window 0
        const std::uint32_t blocks = kWindows != 0 ? kWindows : blocks_;
        std::uint32_t j = 0;
#pragma GCC unroll 6
        for (std::uint32_t l = 0; l < blocks; ++l) {
            U32 block{};
            const std::uint32_t to = kWindows != 0 ? 5 * (l + 1) : p.window_sizes[l];
#pragma GCC unroll 5
            for (; j < to; ++j) {
                const U32 d = splat<U32>(p.targets[j]);
                if constexpr (kNarrow) {
                    block += distance<true>(w.g[j], d);
                } else {
                    block += distance<false>(w.g[j], d) >> weighed_.shift;
                }
            }
            score = plus_product(score, splat<F32>(weighed_.weights[l]),
                                 __builtin_convertvector(reinterpret_cast<I32>(block), F32));
            alive = below_bits(score, cap_);
            // No test after the first block: some lane of the vector is still below its cap
            // about half the time there, a branch no predictor learns.
            if (l > 0 && alive == 0) break;
        }
        return alive;
    }

    std::uint32_t blocks_;
    ConsensusWeights weighed_;
    F32 cap_;  // per lane: the prefix must stay below this
};

template <unsigned L>
struct Filter<L, MultiWindowConsensus> : ConsensusFilter<L, 0> {
    using ConsensusFilter<L, 0>::ConsensusFilter;
};

}  // namespace
}  // namespace ombrix::compute::simd
