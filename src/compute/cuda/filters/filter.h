#pragma once
// The cheap test a GPU thread puts every window to before any double: each method's filter turns
// away only windows that its scorer, under the same bounds, would not take, so the few that pass
// can be scored exactly by the scorer itself and the keys stay the processor's.
//
// A filter comes in two forms: kNarrow, for the register windows of jobs whose numbers its 32-bit
// arithmetic holds exactly (fits answers which), and the general one, for any job. Each has
//   Job: the job's constants, made once on the host and passed to the kernel;
//   set: the thread's caps from its seed's bounds (whenever they move);
//   pass: the test of one window;
//   confirm: an optional dearer test, made in the warp's converged pass before the scorer
//            from the window's values and bounds alone;
//   prime: for a filter that carries sums from one window to the next, their start.
// A register form may have a filter of its own for its count (RegisterFilterOf).

#include <cstdint>

#include "compute/filter_bounds/common.h"
#include "compute/host_device.h"
#include "compute/scan_params.h"

namespace ombrix::compute::gpu {

template <class M>
struct FilterJob {
    static FilterJob make(const ScanParams&) { return {}; }
};

template <class M, bool kNarrow>
struct Filter;

// A 64-bit cap as 32-bit arithmetic holds it, for sums that never reach 2^32 − 1.
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t narrow_cap(std::uint64_t cap) {
    return cap > 0xFFFF'FFFFu ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(cap);
}

}  // namespace ombrix::compute::gpu
