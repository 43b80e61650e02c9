#pragma once
// The few operations a GPU thread's scan spells with the GPU's own instructions, each with the
// plain form the emulated device runs on the processor. Same answers on both.

#include <cstdint>

#include "compute/host_device.h"

// Unrolls the loop that follows completely where its trip count is known, on the GPU only (the
// processor's compiler would warn of an unknown pragma).
#ifdef __CUDA_ARCH__
#define OMBRIX_UNROLL _Pragma("unroll")
#else
#define OMBRIX_UNROLL
#endif

namespace ombrix::compute::gpu {

OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t popcount32(std::uint32_t x) {
#ifdef __CUDA_ARCH__
    return static_cast<std::uint32_t>(__popc(x));
#else
    return static_cast<std::uint32_t>(__builtin_popcount(x));
#endif
}

// The index of the lowest set bit of a non-zero x.
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t lowest_bit(std::uint32_t x) {
#ifdef __CUDA_ARCH__
    return static_cast<std::uint32_t>(__ffs(static_cast<int>(x)) - 1);
#else
    return static_cast<std::uint32_t>(__builtin_ctz(x));
#endif
}

// The bits below bit `index` (0 … 31).
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t bits_below(std::uint32_t index) {
    return (1u << index) - 1u;
}

// The `count` lowest set bits of x.
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t lowest_bits(std::uint32_t x, std::uint32_t count) {
    std::uint32_t kept = 0;
    for (std::uint32_t c = 0; c < count && x != 0; ++c) {
        kept |= x & (~x + 1u);
        x &= x - 1;
    }
    return kept;
}

// The index of the set bit of x that has `rank` set bits below it.
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t ranked_bit(std::uint32_t x, std::uint32_t rank) {
    for (std::uint32_t r = 0; r < rank; ++r) x &= x - 1;
    return lowest_bit(x);
}

// |a − b| + acc, one instruction on the GPU, for any two 32-bit values; the sum wraps as
// 32-bit sums do.
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t distance_plus(std::uint32_t a, std::uint32_t b,
                                                           std::uint32_t acc) {
#ifdef __CUDA_ARCH__
    return __usad(a, b, acc);
#else
    return (a > b ? a - b : b - a) + acc;
#endif
}

// fast_position's (x mod range) + 1, in the fewest 32-bit multiplies: with L the low 64 bits of
// magic · x, ⌊L · range / 2^64⌋ = ⌊(L_hi · range + ⌊L_lo · range / 2^32⌋) / 2^32⌋, the inner
// sum staying below 2^64. Exact wherever fast_position is.
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t position_of(std::uint32_t x, std::uint64_t magic,
                                                         std::uint32_t range) {
    const std::uint64_t low = std::uint64_t{x} * static_cast<std::uint32_t>(magic);
    const auto low_word = static_cast<std::uint32_t>(low);
    const auto high_word = static_cast<std::uint32_t>(low >> 32) +
                           x * static_cast<std::uint32_t>(magic >> 32);
#ifdef __CUDA_ARCH__
    const std::uint32_t carried = __umulhi(low_word, range);
#else
    const auto carried = static_cast<std::uint32_t>((std::uint64_t{low_word} * range) >> 32);
#endif
    const std::uint64_t top = std::uint64_t{high_word} * range + carried;
    return static_cast<std::uint32_t>(top >> 32) + 1;
}

}  // namespace ombrix::compute::gpu
