#pragma once
// The GPU's ceiling, which every method's scan kernel is held against: the plainest scan a GPU
// thread can run. One seed per thread: XORWOW, the position, the window's 10 values in registers
// named by fixed indices (so they rotate rather than move), all 10 distances to the drawings
// summed for every window, and the least sum kept with its offset, without a branch. No method
// scans faster on the same GPU. The device-code report measures its loop beside the kernels'.

#include <cstdint>

#include "compute/cuda/lane_ops.h"
#include "compute/host_device.h"
#include "compute/scan_params.h"
#include "compute/xorwow.h"

namespace ombrix::bench {

inline constexpr std::uint32_t kGpuCeilingDrawings = 10;

// `turns` × N windows of the seed, against the job's first N drawings; answers something of the
// seed's best, so that no work can be left out. Host and device.
template <std::uint32_t N>
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t ceiling_thread(const compute::ScanParams& p,
                                                            std::uint32_t seed,
                                                            std::uint32_t turns) {
    compute::Xorwow rng = compute::Xorwow::seeded(seed);
    // Value number i in slot i mod N: the window that ends in slot k starts in slot k + 1.
    std::uint32_t ring[N] = {};
    OMBRIX_UNROLL
    for (std::uint32_t j = 0; j + 1 < N; ++j) {
        ring[j] = compute::gpu::position_of(rng.next(), p.range_magic, p.range);
    }
    std::uint32_t best = ~0u;
    std::uint32_t best_offset = 0;
    std::uint32_t offset = 0;
    for (std::uint32_t turn = 0; turn < turns; ++turn) {
        OMBRIX_UNROLL
        for (std::uint32_t k = 0; k < N; ++k) {
            ring[(N - 1 + k) % N] = compute::gpu::position_of(rng.next(), p.range_magic, p.range);
            std::uint32_t sum = 0;
            OMBRIX_UNROLL
            for (std::uint32_t j = 0; j < N; ++j) {
                sum = compute::gpu::distance_plus(ring[(k + j) % N], p.targets[j], sum);
            }
            const bool better = sum < best;
            best = better ? sum : best;
            best_offset = better ? offset : best_offset;
            ++offset;
        }
    }
    return best + best_offset;
}

// Pairs per second of the ceiling kernel on one GPU over about `seconds`, on the standard job.
// Throws std::runtime_error naming the CUDA call that failed, or where the build has no CUDA.
double gpu_ceiling_rate(int device, double seconds);

}  // namespace ombrix::bench
