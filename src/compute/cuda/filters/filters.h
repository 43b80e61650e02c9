#pragma once
// Every method's GPU thread filter (see filter.h).

#include <type_traits>

#include "compute/cuda/filters/delta_pattern.h"
#include "compute/cuda/filters/holt_winters.h"
#include "compute/cuda/filters/lowest_delta_total.h"
#include "compute/cuda/filters/multi_window_consensus.h"
#include "compute/cuda/filters/sliding_window_mae.h"
#include "compute/cuda/filters/sliding_window_mae_bytes.h"
#include "compute/cuda/filters/trend_direction.h"
#include "compute/cuda/filters/window_correlation.h"

namespace ombrix::compute::gpu {

// The filter of a register form of N drawings: the method's narrow filter, or one made for N.
template <class M, std::uint32_t N>
struct RegisterFilterOf {
    using type = Filter<M, true>;
};

template <std::uint32_t N>
struct RegisterFilterOf<SlidingWindowMae, N> {
    using type = MaeBytesFilter<N>;
};

template <class F, class = void>
struct Confirms : std::false_type {};
template <class F>
struct Confirms<F, std::void_t<decltype(&F::confirm)>> : std::true_type {};

template <class F, class = void>
struct Primes : std::false_type {};
template <class F>
struct Primes<F, std::void_t<decltype(&F::prime)>> : std::true_type {};

// The filter's test before the scorer in the warp's converged pass, where it has one: on the
// window's values under the bounds the window was scored against.
template <class F>
OMBRIX_HD OMBRIX_ALWAYS_INLINE bool confirmed(const ScanParams& p, const typename F::Job& job,
                                              const std::uint32_t* g, const double* bounds) {
    if constexpr (Confirms<F>::value) {
        return F::confirm(p, job, g, bounds);
    } else {
        return true;
    }
}

// A filter that carries sums from window to window (declaring prime) takes them up from the
// N − 1 values before the next window's last: after the warm-up, and after the warp's pass.
template <class F>
OMBRIX_HD OMBRIX_ALWAYS_INLINE void prime(F& filter, const typename F::Job& job,
                                          const std::uint32_t* values) {
    if constexpr (Primes<F>::value) filter.prime(job, values);
}

}  // namespace ombrix::compute::gpu
