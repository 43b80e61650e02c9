#pragma once
// The Multi-Window Consensus lane filter.
//
// The score times weight_sum is Σ_j W_j |d_j − g_j|, W_j being the sum of w_l / s_l over the
// windows that hold position j: a sum of positive terms, so every prefix of it is a lower
// bound. The filter adds it block by block (a block being the positions one window adds to the
// previous one), with each block's differences summed exactly in integers, and drops a lane
// once the prefix reaches its bound × weight_sum × (1 + 2^-12). The prefix in floats (each block
// added by a fused multiply-add, its product unrounded) is within 9 × 2^-24 of the exact one,
// the scorer's doubles within 20 × 2^-53 of it, so a window whose score the scorer finds below
// the bound is never dropped.

#include <cmath>
#include <cstdint>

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

    explicit ConsensusFilter(const ScanParams& p) : blocks_(p.window_count) {
        std::uint32_t widest = 0;
        std::uint64_t largest = 0;  // the largest difference any position can have
        std::uint32_t j = 0;
        for (std::uint32_t l = 0; l < blocks_; ++l) {
            widest = larger(widest, p.window_sizes[l] - j);
            for (; j < p.window_sizes[l]; ++j) {
                largest = larger(largest, farthest_from(p, p.targets[j]));
            }
        }
        // Where a block's sum could pass 2^31, every difference is first divided by 2^shift
        // (rounding down keeps the sum a lower bound).
        while (widest * (largest >> shift_) >= (std::uint64_t{1} << 31)) ++shift_;
        double weight = 0.0;
        for (std::uint32_t l = blocks_; l-- > 0;) {
            weight += p.window_weights[l] / static_cast<double>(p.window_sizes[l]);
            weights_[l] = static_cast<float>(std::ldexp(weight, static_cast<int>(shift_)));
        }
    }

    // Scores are never negative: a bound at or below 0 takes no window, and any bound above 0
    // takes a score of 0, even one so small that its product underflows.
    void set(const ScanParams& p, unsigned lane, const double* bounds) {
        const double b = bounds[0];
        cap_[lane] =
            b > 0.0 ? larger(float_above(b * p.weight_sum * (1.0 + 0x1p-12)), __FLT_DENORM_MIN__)
                    : 0.0f;
    }

    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams& p, const LaneWindow<L>& w) const {
        return shift_ == 0 ? below<true>(p, w) : below<false>(p, w);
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
                    block += distance<false>(w.g[j], d) >> shift_;
                }
            }
            score = plus_product(score, splat<F32>(weights_[l]),
                                 __builtin_convertvector(reinterpret_cast<I32>(block), F32));
            alive = below_bits(score, cap_);
            // No test after the first block: some lane of the vector is still below its cap
            // about half the time there, a branch no predictor learns.
            if (l > 0 && alive == 0) break;
        }
        return alive;
    }

    std::uint32_t blocks_;
    std::uint32_t shift_ = 0;
    float weights_[kMaxWindows];  // W_j of each block's positions, times 2^shift
    F32 cap_;                     // per lane: the prefix must stay below this
};

template <unsigned L>
struct Filter<L, MultiWindowConsensus> : ConsensusFilter<L, 0> {
    using ConsensusFilter<L, 0>::ConsensusFilter;
};

}  // namespace
}  // namespace ombrix::compute::simd
