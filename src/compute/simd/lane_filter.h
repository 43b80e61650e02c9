#pragma once
// What every method's lane filter builds on: the window it reads, the template each method
// specialises, and the sums it tests against per-lane caps.

#include <cstdint>
#include <utility>

#include "compute/filter_bounds/common.h"
#include "compute/scan_params.h"
#include "compute/simd/float_lanes.h"
#include "compute/simd/lane_ops.h"

namespace ombrix::compute::simd {
namespace {

// What the filters read of the window that ends at the newest value, in every lane.
template <unsigned L>
struct LaneWindow {
    using U32 = typename Lanes<L>::U32;
    const U32* g = nullptr;       // g[j] holds value j of every lane's window
    const U32* prefix = nullptr;  // prefix[j]: the sum of the stream's values before g[j], wrapped
    const U32* steps = nullptr;  // steps[k]: g[k + 1] − g[k], wrapped, for filters that read them
    // floats[j]: g[j] as the filter's floats_of takes it, for filters that read them
    const typename FloatLanes<L>::F32* floats = nullptr;
    bool maybe_hit = false;  // false only where no lane's window holds an exact hit
    U32 directions{};        // the newest 32 rise bits
    U32 newest{};            // g[n − 1] as generated, before the store and load through the ring
    U32 total{};  // for filters that read it, the sum of the window's values plus a constant
                  // of the filter's own, wrapped
};

// Methods without a specialisation stay on the scalar path.
template <unsigned L, class M>
struct Filter {
    static constexpr bool kLanes = false;
};

// f(j) for j = kCount − 1 … 0, unrolled.
template <std::uint32_t kCount, class F, std::uint32_t... k>
OMBRIX_ALWAYS_INLINE void each_of_fixed([[maybe_unused]] F f,
                                        std::integer_sequence<std::uint32_t, k...>) {
    (f(kCount - 1 - k), ...);
}

template <std::uint32_t kCount, class F>
OMBRIX_ALWAYS_INLINE void each_of_fixed(F f) {
    each_of_fixed<kCount>(f, std::make_integer_sequence<std::uint32_t, kCount>{});
}

// The scorer's own whole-number cap per lane, one set per list.
template <unsigned L, unsigned kLists>
struct LaneCaps {
    using U32 = typename Lanes<L>::U32;
    U32 cap[kLists];

    void set(unsigned lane, unsigned list, std::uint64_t value) {
        cap[list][lane] = lane_cap(value);
    }
};

// Terms summed before the lanes are first tested: by then nearly every window has left every
// lane's cap behind, while a test any sooner would go either way and mispredict.
inline constexpr std::uint32_t kFirstTest = 6;

// The sum of term(k) over k = count − 1 … 0, stopping once no lane stays below its cap; held
// as add_held holds it where kHeld (the sum could pass kSaturated). Bit l set where lane l's sum
// stayed below.
template <bool kHeld, class U32, class Term>
OMBRIX_ALWAYS_INLINE unsigned sum_below(std::uint32_t count, U32 cap, Term term) {
    U32 sum{};
    std::uint32_t k = count;
    const auto add = [&] {
        --k;
        sum = kHeld ? add_held(sum, term(k)) : sum + term(k);
    };
    if (k >= kFirstTest) {
        // A fixed count, so that it unrolls without a jump into the middle.
#pragma GCC unroll 8
        for (std::uint32_t t = 0; t < kFirstTest; ++t) add();
    } else {
        while (k > 0) add();
    }
    unsigned below = below_bits(sum, cap);
    // Then every second term, which costs less than the terms it saves.
    while (below != 0 && k > 0) {
        add();
        if (k > 0) add();
        below = below_bits(sum, cap);
    }
    return below;
}

// The sum of term(k) over k = 0 … count − 1 from `sum` in float lanes, stopping once no lane
// stays below `cap`; bit l set where lane l's sum stayed below. The terms are never negative.
template <class F32, class Term>
OMBRIX_ALWAYS_INLINE unsigned float_sum_below(std::uint32_t count, F32 sum, float cap, Term term) {
    std::uint32_t k = 0;
    // Two terms before the first test: the weights make most sums pass 1 by then.
    for (; k < count && k < 2; ++k) sum += term(k);
    const F32 caps = splat<F32>(cap);
    unsigned below = below_bits(sum, caps);
    while (below != 0 && k < count) {
        sum += term(k++);
        if (k < count) sum += term(k++);
        below = below_bits(sum, caps);
    }
    return below;
}

// The sum of |g_j − d_j| over a window, newest position first; see sum_below.
template <unsigned L, bool kSmall, bool kHeld>
OMBRIX_ALWAYS_INLINE unsigned total_below(const ScanParams& p, const typename Lanes<L>::U32* g,
                                          typename Lanes<L>::U32 cap) {
    using U32 = typename Lanes<L>::U32;
    return sum_below<kHeld>(p.count, cap, [&](std::uint32_t j) {
        return distance<kSmall>(g[j], splat<U32>(p.targets[j]));
    });
}

// f(j) for j = count − 1 … 0, count at most 16: one jump into straight code, where a loop
// would test its count at every term.
template <class F>
OMBRIX_ALWAYS_INLINE void each_of_few(std::uint32_t count, F f) {
    // clang-format off
    switch (count) {
        case 16: f(15); [[fallthrough]];
        case 15: f(14); [[fallthrough]];
        case 14: f(13); [[fallthrough]];
        case 13: f(12); [[fallthrough]];
        case 12: f(11); [[fallthrough]];
        case 11: f(10); [[fallthrough]];
        case 10: f(9); [[fallthrough]];
        case 9: f(8); [[fallthrough]];
        case 8: f(7); [[fallthrough]];
        case 7: f(6); [[fallthrough]];
        case 6: f(5); [[fallthrough]];
        case 5: f(4); [[fallthrough]];
        case 4: f(3); [[fallthrough]];
        case 3: f(2); [[fallthrough]];
        case 2: f(1); [[fallthrough]];
        case 1: f(0); [[fallthrough]];
        default: break;
    }
    // clang-format on
}

}  // namespace
}  // namespace ombrix::compute::simd
