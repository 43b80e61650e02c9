#pragma once
// What a scorer sees of one offset: the window's values and what the scanner tracks alongside.

#include <cstdint>

#include "compute/host_device.h"

namespace ombrix::compute {

inline constexpr double kInfinity = __builtin_huge_val();
inline constexpr std::uint64_t kNoCap = ~std::uint64_t{0};
// 2^64 and 2^63 as doubles, for turning bounds into integer caps.
inline constexpr double kTwoTo64 = 18446744073709551616.0;
inline constexpr double kTwoTo63 = 9223372036854775808.0;

struct Window {
    // g[0] … g[n − 1], contiguous: the scanner mirrors its 64-slot ring so no index wraps.
    const std::uint32_t* g;
    bool hit;                  // some position j has g[j] equal to drawing j
    std::uint64_t directions;  // rise bits of g, first step highest; only the low n − 1 count
};

OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t abs_diff(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : b - a;
}

OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint64_t low_bits(std::uint32_t count) {
    return count == 0 ? 0 : (~std::uint64_t{0} >> (64 - count));
}

OMBRIX_HD OMBRIX_ALWAYS_INLINE int popcount64(std::uint64_t x) {
#ifdef __CUDA_ARCH__
    return __popcll(x);
#else
    return __builtin_popcountll(x);
#endif
}

OMBRIX_HD OMBRIX_ALWAYS_INLINE double min_of(double a, double b) { return b < a ? b : a; }

}  // namespace ombrix::compute
