#pragma once
// Sliding Window MAE on a GPU thread with its window of N drawings in registers: the
// processor's signed floor in bytes, four products to an instruction (DP4A).
//
// With ω_i the least of the three lists' weights over their limits at position i (so that
// Σ ω_i A_i ≥ 1 closes every list of the size; see sliding_window_mae.h for the weights) and
// s_i the side of the range's middle that d_i lies on, the signed sum
// F = Σ s_i ω_i (w d_i − S_i) is at most Σ ω_i A_i, and linear in the window sums:
// F = K − Σ a_i S_i with a_i = s_i ω_i. It is summed in bytes, each window sum cut to
// T_i = ⌊S_i / 2^k⌋ ≤ 127, each a_i scaled by a per-thread factor t and rounded up to c_i.
// S_i ≤ 2^k T_i + 2^k − 1, so with K' = K − Σ_{a_i > 0} a_i (2^k − 1),
// t (F − kCap) ≥ t (K' − kCap) − Σ c_i T_i. The sum starts from ⌊t (K' − kCap)⌋ − 1 (K' less a
// margin for its doubles), and a thread whose sum ends at 0 or above has F ≥ kCap: every list of
// the size is closed to it. The factor keeps every |c_i| within 127 and the start within 2^30,
// so the 32-bit sums are exact. A window every size closes is turned away; the others are
// confirmed in the warp's pass on the magnitudes themselves (see sliding_window_mae.h).
//
// The cut sums of consecutive windows are the same sums one position apart: each size keeps its
// window's in bytes of a few registers, moved on by a byte per window, the newest added from a
// running sum of the w values before the window's last.

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "compute/cuda/filters/sliding_window_mae.h"
#include "compute/filter_bounds/sliding_window_mae.h"

namespace ombrix::compute::gpu {

// a · b + acc over the four signed bytes of a and b.
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::int32_t byte_dot_plus(std::uint32_t a, std::uint32_t b,
                                                          std::int32_t acc) {
#if defined(__CUDA_ARCH__) && __CUDA_ARCH__ >= 610
    return __dp4a(static_cast<int>(a), static_cast<int>(b), acc);
#else
    for (unsigned k = 0; k < 4; ++k) {
        acc += static_cast<std::int8_t>(a >> (8 * k)) * static_cast<std::int8_t>(b >> (8 * k));
    }
    return acc;
#endif
}

// (lo >> 8) | (hi << 24): the next byte moved in from above.
OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t bytes_down(std::uint32_t lo, std::uint32_t hi) {
#ifdef __CUDA_ARCH__
    return __funnelshift_r(lo, hi, 8);
#else
    return (lo >> 8) | (hi << 24);
#endif
}

struct MaeBytesJob {
    using Mae = SlidingWindowMae;
    static constexpr unsigned kSizes = Mae::kSizeCount;
    double smape_unit[64];  // the sMAPE term's least per unit of A_i / w: 2 / (range + d_i)
    double maape_unit[64];  // the MAAPE term's: atan(E_i / d_i) / E_i
    float smape[64];        // the same rounded down, for the magnitudes (see MaeMagnitudes)
    float maape[64];
    std::int32_t side[64];
    std::uint32_t shift[kSizes];  // k of each size

    static MaeBytesJob make(const ScanParams& p) {
        MaeBytesJob job{};
        for (std::uint32_t i = 0; i < p.count; ++i) {
            const MaeUnits unit = mae_units(p, i);
            job.smape_unit[i] = unit.smape;
            job.maape_unit[i] = unit.maape;
            job.smape[i] = float_below(unit.smape * (1.0 - 0x1p-20));
            job.maape[i] = float_below(unit.maape * (1.0 - 0x1p-20));
            job.side[i] = unit.side;
        }
        // Each value is at most the range, so a window sum at most w times it.
        for (unsigned z = 0; z < kSizes; ++z) {
            const std::uint64_t most = std::uint64_t{p.range} * Mae::size(z);
            while ((most >> job.shift[z]) > 127) ++job.shift[z];
        }
        return job;
    }
};

// Size number Z of a window of N drawings: its terms by fours, the first four starting early
// enough (their coefficients 0 before the first term) that the last ends at the window's last
// position; its thread's coefficients, start and cut sums, each size's in arrays of its own,
// which the GPU's compiler keeps in registers where one array of every size's it did not.
template <std::uint32_t N, unsigned Z>
struct MaeSize {
    using Mae = SlidingWindowMae;
    static constexpr float kCap = 1.0f + 0x1p-10f;
    static constexpr std::uint32_t kW = Mae::size(Z);
    static constexpr std::uint32_t kQuads = (N - kW + 3) / 4;
    static constexpr std::uint32_t kFirst = N - 4 * kQuads;  // the position of the first byte

    std::int32_t start;
    std::uint32_t running;              // the w values before the next window's last, summed
    std::uint32_t coefficient[kQuads];  // −c_i, four positions each
    std::uint32_t cut[kQuads];          // T_i of the window the last test saw

    // The cut sums from the N − 1 values before the next window's last.
    OMBRIX_HD OMBRIX_ALWAYS_INLINE void prime(const MaeBytesJob& job, const std::uint32_t* values) {
        std::uint32_t sum = 0;
        OMBRIX_UNROLL
        for (std::uint32_t m = N - 1 - kW; m < N - 1; ++m) sum += values[m];
        running = sum;
        // The next window's position i is, before the bytes move, at byte i + 1 − kFirst.
        std::uint32_t window = 0;
        OMBRIX_UNROLL
        for (std::uint32_t m = 0; m < kW; ++m) window += values[m];
        OMBRIX_UNROLL
        for (std::uint32_t q = 0; q < kQuads; ++q) cut[q] = 0;
        OMBRIX_UNROLL
        for (std::uint32_t i = kW; i + 1 < N; ++i) {
            const std::uint32_t byte = i + 1 - kFirst;
            cut[byte / 4] |= (window >> job.shift[Z]) << (8 * (byte % 4));
            window = window + values[i] - values[i - kW];
        }
    }

    // The window's bytes moved on by one position, its newest cut sum added: whether the
    // signed sum leaves the size open.
    template <class W>
    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool open(const MaeBytesJob& job, const W& w) {
        const std::uint32_t newest = running >> job.shift[Z];
        running = running + w[N - 1] - w[N - 1 - kW];
        std::int32_t sum = start;
        OMBRIX_UNROLL
        for (std::uint32_t q = 0; q < kQuads; ++q) {
            cut[q] = bytes_down(cut[q], q + 1 < kQuads ? cut[q + 1] : newest);
            sum = byte_dot_plus(cut[q], coefficient[q], sum);
        }
        return sum < 0;
    }

    // The weight of one unit of A_i in a percentage error list, over its limit: 0 while the
    // list takes anything, +∞ once it takes nothing (keys are never negative).
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double percent_weight(double bound) {
        if (!(bound > 0.0)) return kInfinity;
        const double limit = Mae::floor_stop(Mae::stop_above(bound, N - kW));
        if (!(limit < kInfinity)) return 0.0;
        return 1.0 / (static_cast<double>(kW) * limit);
    }

    // A closed list stays closed whatever its coefficient.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double times(double weight, double coefficient) {
        return weight == kInfinity ? kInfinity : weight * coefficient;
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void set(const ScanParams& p, const MaeBytesJob& job,
                                            const double* bounds) {
        const std::uint64_t cap = Mae::mae_cap(bounds[0], N, kW);
        const double mae =
            cap == kNoCap ? 0.0 : (cap == 0 ? kInfinity : 1.0 / static_cast<double>(cap));
        const double smape = percent_weight(bounds[1]);
        const double maape = percent_weight(bounds[2]);
        const bool closed = mae == kInfinity && smape == kInfinity && maape == kInfinity;
        const double unit = ldexp(1.0, static_cast<int>(job.shift[Z]));
        double weight[N];  // a_i by position
        double constant = -static_cast<double>(kCap);
        double gross = static_cast<double>(kCap);
        double largest = 0.0;  // the largest |a_i| 2^k
        for (std::uint32_t i = kW; i < N; ++i) {
            const double least = min_of(
                mae, min_of(times(smape, job.smape_unit[i]), times(maape, job.maape_unit[i])));
            const double a = closed ? 0.0 : job.side[i] * least * (1.0 - 0x1p-20);
            weight[i] = a;
            const double aim = static_cast<double>(kW) * p.targets[i];
            constant += a * aim - (a > 0.0 ? a * (unit - 1.0) : 0.0);
            gross += fabs(a) * (aim + unit);
            largest = fabs(a) * unit > largest ? fabs(a) * unit : largest;
        }
        // Far more than the double sums' roundings.
        constant -= gross * 0x1p-40;
        double factor = 0x1p60;
        if (largest > 0.0) factor = min_of(factor, 126.0 / largest);
        if (constant != 0.0) factor = min_of(factor, 0x1p30 / fabs(constant));
        // Past this the doubles could overflow: the size is left open for the magnitudes.
        const bool sound = gross < 0x1p100;
        // Packed apart and copied in fixed places: a loop this long the GPU's compiler may
        // leave rolled, and a member written at a varying index takes the lane to local memory.
        std::uint32_t packed[kQuads];
        for (std::uint32_t q = 0; q < kQuads; ++q) {
            packed[q] = 0;
            for (std::uint32_t b = 0; b < 4; ++b) {
                const std::uint32_t i = kFirst + 4 * q + b;
                std::int32_t negated = 0;
                if (i >= kW && sound && !closed) {
                    // Rounding up adds less than 1 to each |c_i|.
                    const double scaled = factor * weight[i] * unit;
                    negated = -static_cast<std::int32_t>(ceil(scaled + fabs(scaled) * 0x1p-45));
                }
                packed[q] |= (static_cast<std::uint32_t>(negated) & 0xFFu) << (8 * b);
            }
        }
        OMBRIX_UNROLL
        for (std::uint32_t q = 0; q < kQuads; ++q) coefficient[q] = packed[q];
        start =
            closed ? 1 : (sound ? static_cast<std::int32_t>(floor(factor * constant) - 1.0) : -1);
    }
};

// What sizes past a window's own hold: nothing.
struct NoMaeSize {
    OMBRIX_HD void prime(const MaeBytesJob&, const std::uint32_t*) {}
    template <class W>
    OMBRIX_HD bool open(const MaeBytesJob&, const W&) {
        return false;
    }
    OMBRIX_HD void set(const ScanParams&, const MaeBytesJob&, const double*) {}
};

template <std::uint32_t N>
struct MaeBytesFilter {
    using Job = MaeBytesJob;
    using Mae = SlidingWindowMae;
    template <unsigned Z>
    using Size = std::conditional_t<(Mae::size(Z) < N), MaeSize<N, Z>, NoMaeSize>;

    Size<0> s0;
    Size<1> s1;
    Size<2> s2;
    Size<3> s3;
    Size<4> s4;

    static bool fits(const ScanParams& p) { return MaeMagnitudes<true>::fits(p); }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void set(const ScanParams& p, const Job& job,
                                            const double* bounds) {
        s0.set(p, job, bounds);
        s1.set(p, job, bounds);
        s2.set(p, job, bounds);
        s3.set(p, job, bounds);
        s4.set(p, job, bounds);
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void prime(const Job& job, const std::uint32_t* values) {
        s0.prime(job, values);
        s1.prime(job, values);
        s2.prime(job, values);
        s3.prime(job, values);
        s4.prime(job, values);
    }

    // Open where some size's signed sum stays negative.
    template <class W>
    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool pass(const ScanParams&, const Job& job, const W& w) {
        return s0.open(job, w) | s1.open(job, w) | s2.open(job, w) | s3.open(job, w) |
               s4.open(job, w);
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE bool confirm(const ScanParams& p, const Job& job,
                                                       const std::uint32_t* g,
                                                       const double* bounds) {
        return MaeMagnitudes<true>::open(p, job.smape, job.maape, g, bounds);
    }
};

}  // namespace ombrix::compute::gpu
