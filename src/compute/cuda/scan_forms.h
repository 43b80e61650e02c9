#pragma once
// Which form of a GPU thread's scan a job runs: its window in registers, a form for each count
// of drawings up to kRegisterCounts, where the method's filter holds the job's numbers in 32-bit
// arithmetic; otherwise (longer jobs, or numbers past what 32 bits hold) a ring in shared memory
// of 32 or 64 values. The real runtime and the
// emulated device choose alike, so the emulated device runs every form the GPU would.

#include <cstdint>

#include "compute/cuda/register_lane.h"
#include "compute/cuda/ring_lane.h"
#include "compute/method.h"
#include "compute/scan_params.h"
#include "compute/scorers.h"

namespace ombrix::compute::gpu {

inline constexpr std::uint32_t kRegisterCounts = 32;

// The fewest drawings each method scores (method_info's min_drawings, which a test holds this
// to): no register form is built for fewer, as no valid job has them.
template <class M>
constexpr std::uint32_t least_drawings() {
    constexpr std::uint32_t kLeast[] = {1, 6, 2, 2, 5, 2, 3};
    return kLeast[static_cast<unsigned>(M::kMethod)];
}

template <class Lane>
struct LaneType {
    using type = Lane;
};

template <class M, std::uint32_t N, class F>
decltype(auto) with_register_lane(std::uint32_t count, F& f) {
    if constexpr (N < kRegisterCounts) {
        if (count != N) return with_register_lane<M, N + 1>(count, f);
    }
    return f(LaneType<RegisterLane<M, N>>{});
}

// Calls f with LaneType<the lane the job runs> for the job of method M; every branch is
// compiled, so the callable is instantiated for every form of the method.
template <class M, class F>
decltype(auto) with_method_lane(const ScanParams& p, F&& f) {
    if (p.count >= least_drawings<M>() && p.count <= kRegisterCounts &&
        RegisterFilterOf<M, kRegisterCounts>::type::fits(p)) {
        return with_register_lane<M, least_drawings<M>()>(p.count, f);
    }
    if (p.count <= 32) return f(LaneType<RingLane<M, 32>>{});
    return f(LaneType<RingLane<M, 64>>{});
}

// The same for a Method value, for every method.
template <class F>
decltype(auto) with_scan_lane(Method method, const ScanParams& p, F&& f) {
    return with_scorer(method, [&](auto scorer) -> decltype(auto) {
        return with_method_lane<decltype(scorer)>(p, f);
    });
}

}  // namespace ombrix::compute::gpu
