/*
 * Instantiates the shared probe templates with 8 lanes, under plain function names that tests can
 * link to. The functions only forward their arguments, so a change to a probe's logic belongs in
 * lane_probe_impl.h.
 */
#include "lane_probe.h"
#include "lane_probe_impl.h"

namespace ombrix::compute::testing {

void avx2_positions(std::uint32_t range, const std::uint32_t* x, std::uint32_t* out,
                    std::size_t count) {
    lane_positions<8>(range, x, out, count);
}

HoltWintersVerdict avx2_holt_winters(const ScanParams& params, const std::uint32_t* g,
                                     double bound) {
    return lane_holt_winters<8>(params, g, bound);
}

SlidingWindowMaeVerdict avx2_sliding_window_mae(const ScanParams& params, const std::uint32_t* g,
                                                const double* bounds) {
    return lane_sliding_window_mae<8>(params, g, bounds);
}

}  // namespace ombrix::compute::testing
