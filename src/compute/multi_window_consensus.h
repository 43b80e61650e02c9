#pragma once
// Multi-Window Consensus: the weighted mean of the mean absolute errors over the first 5, 10,
// … 30 drawings. Stateless; host and device.

#include <cstdint>

#include "compute/method.h"
#include "compute/scan_params.h"
#include "compute/window.h"

namespace ombrix::compute {

struct MultiWindowConsensus {
    static constexpr Method kMethod = Method::multi_window_consensus;
    static constexpr unsigned kLists = 1;
    static constexpr bool kWholeKeys = false;
    static constexpr bool kUsesDirections = false;

    struct Out {
        double score = 0.0;
        std::uint64_t window_totals[kMaxWindows] = {0, 0, 0, 0, 0, 0};
        bool finished = false;  // false: stopped once the score could no longer beat the bound
    };

    // The score only grows window by window, so it stops at the first one past the bound.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Out evaluate(const ScanParams& p, const std::uint32_t* g,
                                                       double bound) {
        Out out;
        std::uint64_t total = 0;
        double acc = 0.0;
        std::uint32_t j = 0;
        for (std::uint32_t l = 0; l < p.window_count; ++l) {
            const std::uint32_t size = p.window_sizes[l];
            for (; j < size; ++j) total += abs_diff(p.targets[j], g[j]);
            acc = (static_cast<double>(total) / static_cast<double>(size)) * p.window_weights[l] +
                  acc;
            out.window_totals[l] = total;
            out.score = acc / p.weight_sum;
            if (!(out.score < bound)) return out;
        }
        out.finished = true;
        return out;
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE unsigned keys(const ScanParams& p, const Window& w,
                                                        const double* bounds, double* keys) {
        const Out out = evaluate(p, w.g, bounds[0]);
        if (!out.finished) return 0;
        keys[0] = out.score;
        return 1;
    }
};

}  // namespace ombrix::compute
