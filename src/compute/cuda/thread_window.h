#pragma once
// What a GPU thread's filter reads of the window that ends at its newest value: value j of the
// window and the rise bits, from registers (a form for each count of drawings) or from the
// thread's ring in shared memory (any count). Host and device.

#include <cstdint>

#include "compute/host_device.h"

namespace ombrix::compute::gpu {

// N values held in registers, named by index: every index must be known when compiling, so
// that the registers rotate instead of the values moving.
template <std::uint32_t N>
struct RegisterWindow {
    static constexpr bool kRegisters = true;
    const std::uint32_t* g;
    std::uint64_t directions;  // rise bits, the window's last step lowest

    OMBRIX_HD static constexpr std::uint32_t count() { return N; }
    OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t operator[](std::uint32_t j) const { return g[j]; }
};

// A thread's ring of S values (a power of two) in shared memory: value number i of the seed's
// stream in slot i mod S, the slots of neighbouring threads adjacent so that a warp's reads
// fall in separate banks.
template <std::uint32_t S>
struct RingView {
    std::uint32_t* base;
    std::uint32_t stride;

    OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t& operator[](std::uint32_t i) const {
        return base[(i & (S - 1)) * stride];
    }
};

template <std::uint32_t S>
struct RingWindow {
    static constexpr bool kRegisters = false;
    RingView<S> ring;
    std::uint32_t start;  // the stream index of the window's first value
    std::uint32_t n;
    std::uint64_t directions;

    OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t count() const { return n; }
    OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t operator[](std::uint32_t j) const {
        return ring[start + j];
    }
};

}  // namespace ombrix::compute::gpu
