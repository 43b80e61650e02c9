#pragma once
// What Multi-Window Consensus's lane filter and GPU filter take alike from a job and its bounds
// (see common.h).

#include <cmath>
#include <cstdint>

#include "compute/filter_bounds/common.h"

namespace ombrix::compute {

// Multi-Window Consensus. The score times weight_sum is Σ_j W_j |d_j − g_j|, W_j the sum of
// w_l / s_l over the windows that hold position j, so a filter sums each block's differences
// (a block being the positions one window adds to the previous one) and weighs the block by its
// W. Where a block's sum could reach `block_limit`, every difference is first divided by
// 2^shift (rounding down keeps the sum a lower bound) and the weights are 2^shift times W.
struct ConsensusWeights {
    std::uint32_t shift = 0;
    float weights[kMaxWindows] = {};
};

OMBRIX_ALWAYS_INLINE ConsensusWeights consensus_weights(const ScanParams& p,
                                                        std::uint64_t block_limit) {
    ConsensusWeights out;
    std::uint64_t widest = 0;
    std::uint64_t largest = 0;  // the largest difference any position can have
    std::uint32_t j = 0;
    for (std::uint32_t l = 0; l < p.window_count; ++l) {
        widest = p.window_sizes[l] - j > widest ? p.window_sizes[l] - j : widest;
        for (; j < p.window_sizes[l]; ++j) {
            const std::uint64_t far = farthest_from(p, p.targets[j]);
            largest = far > largest ? far : largest;
        }
    }
    while (widest * (largest >> out.shift) >= block_limit) ++out.shift;
    double weight = 0.0;
    for (std::uint32_t l = p.window_count; l-- > 0;) {
        weight += p.window_weights[l] / static_cast<double>(p.window_sizes[l]);
        out.weights[l] = static_cast<float>(std::ldexp(weight, static_cast<int>(out.shift)));
    }
    return out;
}

// What the weighted float sum must stay below: bound × weight_sum × (1 + 2^-12). The float sum
// is within 9 × 2^-24 of the exact one, the scorer's doubles within 20 × 2^-53 of it, so no
// window the scorer takes is turned away. Scores are never negative: a bound at or below 0
// takes no window, and any bound above 0 takes a score of 0, even one so small that its
// product underflows.
OMBRIX_HD OMBRIX_ALWAYS_INLINE float consensus_cap(double bound, double weight_sum) {
    if (!(bound > 0.0)) return 0.0f;
    const float c = float_above(bound * weight_sum * (1.0 + 0x1p-12));
    return c > 0x1p-149f ? c : 0x1p-149f;
}

}  // namespace ombrix::compute
