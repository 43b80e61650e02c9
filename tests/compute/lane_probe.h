#pragma once
// The lane code built for each instruction set, reached from tests built without it; call one
// only on a processor that has its instructions.

#include <cstddef>
#include <cstdint>

#include "compute/scan_params.h"

namespace ombrix::compute::testing {

// out[i] = the position the lanes give value x[i] in 1 … range.
void avx2_positions(std::uint32_t range, const std::uint32_t* x, std::uint32_t* out,
                    std::size_t count);
void avx512_positions(std::uint32_t range, const std::uint32_t* x, std::uint32_t* out,
                      std::size_t count);

// What the Holt-Winters lane filter makes of one window (params.count values in g) under a
// bound: whether its first stage lets it through, whether some pair's early errors may stay
// below (with five drawings or more: the second to the fourth errors, or to the third with
// five), whether it goes to the scorer, and whether the screen of queued windows keeps it (1),
// turns it away (0), or does either by where it is queued (−1).
struct HoltWintersVerdict {
    bool first_stage;
    bool early_near;
    bool confirmed;
    int screened;
};
HoltWintersVerdict avx2_holt_winters(const ScanParams& params, const std::uint32_t* g,
                                     double bound);
HoltWintersVerdict avx512_holt_winters(const ScanParams& params, const std::uint32_t* g,
                                       double bound);

// What the Sliding Window MAE lane filter makes of one window (the first params.count values
// of g, which holds one more) under a bound per list: whether its signed sums leave it open,
// whether the signed sums found with them leave the window one value later open, whether the
// window goes to the scorer, and whether the window one value later, coming right after it,
// does.
struct SlidingWindowMaeVerdict {
    bool signed_sums_open;
    bool next_signed_sums_open;
    bool passed;
    bool next_passed;
};
SlidingWindowMaeVerdict avx2_sliding_window_mae(const ScanParams& params, const std::uint32_t* g,
                                                const double* bounds);
SlidingWindowMaeVerdict avx512_sliding_window_mae(const ScanParams& params, const std::uint32_t* g,
                                                  const double* bounds);

}  // namespace ombrix::compute::testing
