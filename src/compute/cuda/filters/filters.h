#pragma once
// Every method's GPU thread filter (see filter.h).

#include <type_traits>

#include "compute/cuda/filters/delta_pattern.h"
#include "compute/cuda/filters/holt_winters.h"
#include "compute/cuda/filters/lowest_delta_total.h"
#include "compute/cuda/filters/multi_window_consensus.h"
#include "compute/cuda/filters/sliding_window_mae.h"
#include "compute/cuda/filters/trend_direction.h"
#include "compute/cuda/filters/window_correlation.h"

namespace ombrix::compute::gpu {

template <class F, class = void>
struct Confirms : std::false_type {};
template <class F>
struct Confirms<F, std::void_t<decltype(&F::confirm)>> : std::true_type {};

// The filter's test before the scorer in the warp's converged pass, where it has one: on the
// window's values under the bounds its filter was set from.
template <class F, class Job>
OMBRIX_HD OMBRIX_ALWAYS_INLINE bool confirmed(const F& filter, const ScanParams& p, const Job& job,
                                              const std::uint32_t* g, const double* bounds) {
    if constexpr (Confirms<F>::value) {
        return filter.confirm(p, job, g, bounds);
    } else {
        return true;
    }
}

}  // namespace ombrix::compute::gpu
