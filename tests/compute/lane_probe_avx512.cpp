/*
 * Instantiates the shared probe templates with 16 lanes, under plain function names that tests can
 * link to. The logic is the same as for 8 lanes, so only the template argument sets these probes
 * apart.
 */
#include "lane_probe.h"
#include "lane_probe_impl.h"

namespace ombrix::compute::testing {

void avx512_positions(std::uint32_t range, const std::uint32_t* x, std::uint32_t* out,
                      std::size_t count) {
    lane_positions<16>(range, x, out, count);
}

HoltWintersVerdict avx512_holt_winters(const ScanParams& params, const std::uint32_t* g,
                                       double bound) {
    return lane_holt_winters<16>(params, g, bound);
}

SlidingWindowMaeVerdict avx512_sliding_window_mae(const ScanParams& params, const std::uint32_t* g,
                                                  const double* bounds) {
    return lane_sliding_window_mae<16>(params, g, bounds);
}

}  // namespace ombrix::compute::testing
