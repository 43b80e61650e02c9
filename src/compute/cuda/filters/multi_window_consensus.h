#pragma once
// Multi-Window Consensus on a GPU thread. The score times weight_sum is Σ_j W_j |d_j − g_j|, W_j
// the sum of w_l / s_l over the windows that hold position j: a sum of positive terms. The filter
// adds it block by block (a block being the positions one window adds to the previous one), each
// block's differences summed exactly in integers (divided by 2^shift first where a block's sum
// could pass 32 bits; rounding down keeps the sum a lower bound), and turns a window away once
// the float sum reaches its bound × weight_sum × (1 + 2^-12). The float sum is within 9 × 2^-24
// of the exact one, the scorer's doubles within 20 × 2^-53 of it, so a window whose score the
// scorer finds below the bound is never turned away.

#include <cstdint>

#include "compute/cuda/filters/filter.h"
#include "compute/cuda/lane_ops.h"
#include "compute/multi_window_consensus.h"

namespace ombrix::compute::gpu {

template <>
struct FilterJob<MultiWindowConsensus> {
    std::uint32_t blocks;
    std::uint32_t shift;
    float weights[kMaxWindows];  // W_j of each block's positions, times 2^shift

    // The window sizes are 5, 10, … 30, as many as the drawings reach.
    OMBRIX_HD static constexpr std::uint32_t end_of(std::uint32_t block) { return 5 * (block + 1); }

    static FilterJob make(const ScanParams& p) {
        FilterJob job{};
        job.blocks = p.window_count;
        std::uint64_t widest = 0;
        std::uint64_t largest = 0;
        std::uint32_t j = 0;
        for (std::uint32_t l = 0; l < job.blocks; ++l) {
            widest = p.window_sizes[l] - j > widest ? p.window_sizes[l] - j : widest;
            for (; j < p.window_sizes[l]; ++j) {
                const std::uint64_t far = farthest_from(p, p.targets[j]);
                largest = far > largest ? far : largest;
            }
        }
        while (widest * (largest >> job.shift) >= 0xFFFF'FFFFu) ++job.shift;
        double weight = 0.0;
        for (std::uint32_t l = job.blocks; l-- > 0;) {
            weight += p.window_weights[l] / static_cast<double>(p.window_sizes[l]);
            job.weights[l] = static_cast<float>(std::ldexp(weight, static_cast<int>(job.shift)));
        }
        return job;
    }
};

template <bool kNarrow>
struct Filter<MultiWindowConsensus, kNarrow> {
    using Job = FilterJob<MultiWindowConsensus>;
    float cap;

    // Every block's sum fits 32 bits undivided.
    static bool fits(const ScanParams& p) { return Job::make(p).shift == 0; }

    // Scores are never negative: a bound at or below 0 takes no window, and any bound above 0
    // takes a score of 0, even one so small that its product underflows.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void set(const ScanParams& p, const Job&, const double* bounds) {
        const double b = bounds[0];
        if (!(b > 0.0)) {
            cap = 0.0f;
            return;
        }
        const float c = float_above(b * p.weight_sum * (1.0 + 0x1p-12));
        cap = c > 0x1p-149f ? c : 0x1p-149f;
    }

    template <class W>
    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool pass(const ScanParams& p, const Job& job, const W& w) const {
        float score = 0.0f;
        std::uint32_t j = 0;
        OMBRIX_UNROLL
        for (std::uint32_t l = 0; l < kMaxWindows && Job::end_of(l) <= w.count(); ++l) {
            std::uint32_t block = 0;
            OMBRIX_UNROLL
            for (; j < Job::end_of(l); ++j) {
                if constexpr (kNarrow) {
                    block = distance_plus(w[j], p.targets[j], block);
                } else {
                    block += distance_plus(w[j], p.targets[j], 0u) >> job.shift;
                }
            }
            score = job.weights[l] * static_cast<float>(block) + score;
        }
        return score < cap;
    }
};

}  // namespace ombrix::compute::gpu
