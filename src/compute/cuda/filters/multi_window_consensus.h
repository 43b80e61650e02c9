#pragma once
// Multi-Window Consensus on a GPU thread: the weighted sum of the blocks' differences, block by
// block, against its cap (see consensus_weights and consensus_cap).

#include <cstdint>

#include "compute/cuda/filters/filter.h"
#include "compute/cuda/lane_ops.h"
#include "compute/filter_bounds/multi_window_consensus.h"
#include "compute/multi_window_consensus.h"

namespace ombrix::compute::gpu {

// Each block's differences are summed in 32-bit unsigned integers.
template <>
struct FilterJob<MultiWindowConsensus> : ConsensusWeights {
    std::uint32_t blocks;

    // The window sizes are 5, 10, … 30, as many as the drawings reach.
    OMBRIX_HD static constexpr std::uint32_t end_of(std::uint32_t block) { return 5 * (block + 1); }

    static FilterJob make(const ScanParams& p) {
        return {consensus_weights(p, 0xFFFF'FFFFu), p.window_count};
    }
};

template <bool kNarrow>
struct Filter<MultiWindowConsensus, kNarrow> {
    using Job = FilterJob<MultiWindowConsensus>;
    float cap;

    // Every block's sum fits 32 bits undivided.
    static bool fits(const ScanParams& p) { return Job::make(p).shift == 0; }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void set(const ScanParams& p, const Job&, const double* bounds) {
        cap = consensus_cap(bounds[0], p.weight_sum);
    }

    template <class W>
    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool pass(const ScanParams& p, const Job& job,
                                             const W& w) const {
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
