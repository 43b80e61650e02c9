#pragma once
// The Sliding Window MAE lane filter.
//
// Every key of a size w is built from the integers A_i = |w d_i − S_i|, S_i being the sum of
// the w values before position i. The scaled error is Σ A_i. The forecast S_i / w lies in
// 1 … range, so the sMAPE term 2 (A_i / w) / (S_i / w + d_i) is at least
// 2 A_i / (w (range + d_i)); and the MAAPE term atan(A_i / (w d_i)) is at least A_i / w times
// atan(E_i / d_i) / E_i, E_i being the largest error position i can have (the arctangent is
// concave; where d_i is 0 the term is π/2, at least A_i / w times π/2 / range). So one sum
// Σ ω_i A_i per size, each ω_i the least of the three lists' weights over their limits, shows
// all three lists closed for that size once it reaches 1: the mae by the scorer's own integer
// cap, the percentage errors by the limits past which the scorer's floors give up. A lane is
// turned away only when every size shows it. In floats the sum is within (n + 2) · 2^-24 of
// the exact one, the weights are rounded down, and the test allows 2^-10 more.
//
// Most windows are turned away before any A_i is formed. With s_i the side of the range's
// middle that d_i lies on (+1, −1, or 0 at the middle), s_i (w d_i − S_i) ≤ A_i, so the signed
// sum Σ s_i ω_i (w d_i − S_i) is a floor of Σ ω_i A_i; and it is linear in the window sums,
// K − Σ_i a_i S_i: one product per term, no magnitude, no branch on where a sum crosses 1. In
// bytes one multiply gives four products per lane (see set_signed_sum). A forecast, the mean
// of w values, seldom lies past the middle from its drawing, so the floor loses little.

#include <cmath>
#include <cstdint>

#include "compute/filter_bounds/sliding_window_mae.h"
#include "compute/scan_params.h"
#include "compute/simd/float_lanes.h"
#include "compute/simd/lane_filter.h"
#include "compute/sliding_window_mae.h"

namespace ombrix::compute::simd {
namespace {

template <unsigned L>
struct Filter<L, SlidingWindowMae> {
    using U32 = typename Lanes<L>::U32;
    using I32 = typename Lanes<L>::I32;
    using I16 = typename Lanes<L>::I16;
    using F32 = typename FloatLanes<L>::F32;
    using Mae = SlidingWindowMae;

    static constexpr bool kLanes = true;
    static constexpr bool kReadsPrefix = true;
    static constexpr unsigned kSizes = Mae::kSizeCount;
    static constexpr float kCap = 1.0f + 0x1p-10f;
    static constexpr double kMostCut = 63.0;           // the largest cut window sum
    static constexpr double kMostCoefficient = 127.0;  // the largest |c_i|

    // The lanes' integers hold every w d_i and every window sum in 31 bits.
    static bool covers(const ScanParams& p) {
        std::uint64_t most = p.range;
        for (std::uint32_t i = 0; i < p.count; ++i)
            most = larger<std::uint64_t>(most, p.targets[i]);
        return p.count > Mae::size(0) && most * Mae::size(kSizes - 1) < 0x8000'0000u;
    }

    explicit Filter(const ScanParams& p) {
        while (sizes_ < kSizes && p.count > Mae::size(sizes_)) ++sizes_;
        // Positions whose drawing lies farthest from the middle of the range first: their
        // terms tend to be the largest, so the sums reach 1 soonest.
        const double middle = (static_cast<double>(p.range) + 1.0) * 0.5;
        std::uint32_t order[64];
        double apart[64];
        std::uint32_t count = 0;
        for (std::uint32_t i = Mae::size(0); i < p.count; ++i, ++count) {
            const double key = std::fabs(static_cast<double>(p.targets[i]) - middle);
            std::uint32_t at = count;
            for (; at > 0 && apart[at - 1] < key; --at) {
                apart[at] = apart[at - 1];
                order[at] = order[at - 1];
            }
            apart[at] = key;
            order[at] = i;
        }
        for (unsigned z = 0; z < sizes_; ++z) {
            const std::uint32_t w = Mae::size(z);
            for (std::uint32_t k = 0; k < count; ++k) {
                if (order[k] < w) continue;
                position_[z][terms_[z]] = order[k];
                aim_[z][terms_[z]] = w * p.targets[order[k]];
                sign_[z][terms_[z]] = mae_units(p, order[k]).side;
                ++terms_[z];
            }
        }
        // Each value is at most the range, so a window sum at most w times it.
        for (unsigned z = 0; z < sizes_; ++z) {
            const std::uint64_t most = std::uint64_t{p.range} * Mae::size(z);
            while ((most >> shift_[z]) > static_cast<std::uint64_t>(kMostCut)) ++shift_[z];
        }
        for (std::uint32_t i = 0; i < p.count; ++i) {
            const MaeUnits unit = mae_units(p, i);
            smape_[i] = unit.smape;
            maape_[i] = unit.maape;
        }
    }

    void set(const ScanParams& p, unsigned lane, const double* bounds) {
        next_window_ = nullptr;
        double signed_weight[64];
        for (unsigned z = 0; z < sizes_; ++z) {
            const std::uint32_t w = Mae::size(z);
            const std::uint32_t terms = p.count - w;
            const std::uint64_t cap = Mae::mae_cap(bounds[0], p.count, w);
            const double mae =
                cap == kNoCap ? 0.0 : (cap == 0 ? kInfinity : 1.0 / static_cast<double>(cap));
            const double smape = percent_weight(bounds[1], terms, w);
            const double maape = percent_weight(bounds[2], terms, w);
            const bool closed = mae == kInfinity && smape == kInfinity && maape == kInfinity;
            start_[z][lane] = closed ? kCap : 0.0f;
            for (std::uint32_t k = 0; k < terms_[z]; ++k) {
                const std::uint32_t i = position_[z][k];
                const double least =
                    min_of(mae, min_of(times(smape, smape_[i]), times(maape, maape_[i])));
                weight_[z][k][lane] = closed ? 0.0f : float_below(least * (1.0 - 0x1p-20));
                signed_weight[k] = closed ? 0.0 : sign_[z][k] * least * (1.0 - 0x1p-20);
            }
            set_signed_sum(z, lane, closed, signed_weight);
        }
    }

    // The signed sums first, and the exact sums only for the rare lanes and sizes that those
    // leave open: an exact sum is never below its floor. The next window's signed sums need no
    // value past this window's newest, so they are found for two windows at once, each
    // coefficient read once for both: the second answers are kept for the call that brings the
    // next window (one value further into the ring, which mirrors its 64 slots) under the same
    // weights.
    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams& p, const LaneWindow<L>& w) {
        unsigned open = next_open_;
        const unsigned* open_by_size = open_by_size_[1];
        if (w.g != next_window_ && w.g + 64 != next_window_) {
            open = signed_sums_open(p, w, next_open_);
            open_by_size = open_by_size_[0];
            next_window_ = w.g + 1;
        } else {
            next_window_ = nullptr;
        }
        if (open == 0) return 0;
        unsigned pass = 0;
        for (unsigned z = 0; z < sizes_; ++z) {
            if (open_by_size[z] != 0) pass |= below(z, w.prefix) & open_by_size[z];
        }
        return pass;
    }

    // The lanes whose window some size's signed sum leaves open, among the first kCount sizes;
    // `next_open` gets the same for the window that starts one value later. Built for each
    // count, so that the sums stay in registers.
    template <unsigned kCount = kSizes>
    OMBRIX_ALWAYS_INLINE unsigned signed_sums_open(const ScanParams& p, const LaneWindow<L>& w,
                                                   unsigned& next_open) {
        if constexpr (kCount == 0) {
            next_open = 0;
            return 0;
        } else {
            if (sizes_ < kCount) return signed_sums_open<kCount - 1>(p, w, next_open);
            keep_window_sums<kCount>(p, w);
            unsigned open = 0;
            next_open = 0;
            // Unrolled so that each size's loop is a branch of its own, which a job always
            // takes the same number of times.
#pragma GCC unroll 8
            for (unsigned z = 0; z < kCount; ++z) {
                I32 now;
                I32 next;
                signed_sum_pair(z, now, next);
                open_by_size_[0][z] = lane_bits(now);
                open_by_size_[1][z] = lane_bits(next);
                open |= open_by_size_[0][z];
                next_open |= open_by_size_[1][z];
            }
            return open;
        }
    }

  private:
    // The signed sum Σ s_i ω_i (w d_i − S_i), s_i the side of the range's middle that d_i lies
    // on, is at most Σ ω_i A_i, and is linear in the window sums: K − Σ_i a_i S_i. It is summed
    // in bytes, each window sum cut to T_i = ⌊S_i / 2^k⌋ ≤ 63, and each a_i scaled by a per-lane
    // factor t and rounded up to c_i. S_i ≤ 2^k T_i + 2^k − 1, so with
    // K' = K − Σ_{a_i > 0} a_i (2^k − 1), t (K − Σ a_i S_i) ≥ t K' − Σ c_i T_i. The sum starts
    // from ⌊t (K' − kCap)⌋ − 1, and a lane whose sum stays negative is left open: one that ends
    // at 0 or above has t (K − Σ a_i S_i − kCap) ≥ 0, so every list is closed to it. The factor
    // keeps each |c_i| within 127 and the products each 16-bit half of a lane sums within ±2^15,
    // so every step is exact.
    void set_signed_sum(unsigned z, unsigned lane, bool closed, const double* signed_weight) {
        const double unit = std::ldexp(1.0, static_cast<int>(shift_[z]));
        double constant = -kCap;
        double gross = kCap;
        double half_weight[2] = {};  // Σ |a_i| 2^k over the positions each half sums
        double largest = 0.0;        // the largest |a_i| 2^k
        for (std::uint32_t k = 0; k < terms_[z]; ++k) {
            const double a = signed_weight[k];
            const double aim = static_cast<double>(aim_[z][k]);
            constant += a * aim - (a > 0.0 ? a * (unit - 1.0) : 0.0);
            gross += std::fabs(a) * (aim + unit);
            half_weight[half_of(z, position_[z][k])] += std::fabs(a) * unit;
            largest = larger(largest, std::fabs(a) * unit);
        }
        // Far more than the double sums' roundings.
        constant -= gross * 0x1p-40;
        double factor = 0x1p60;
        if (largest > 0.0) factor = smaller(factor, (kMostCoefficient - 1.0) / largest);
        // Rounding up adds less than 1 to each |c_i|.
        const double half_room = std::floor(32767.0 / kMostCut) - terms_[z];
        for (const double weight : half_weight) {
            if (weight > 0.0) factor = smaller(factor, half_room / weight);
        }
        if (constant != 0.0) factor = smaller(factor, 0x1p30 / std::fabs(constant));
        // Past this the doubles could overflow: the lane is left to the exact sums.
        const bool fits = gross < 0x1p100;
        std::int32_t negated[64] = {};  // −c_i by position
        for (std::uint32_t k = 0; k < terms_[z] && fits && !closed; ++k) {
            const double scaled = factor * signed_weight[k] * unit;
            negated[position_[z][k]] =
                -static_cast<std::int32_t>(std::ceil(scaled + std::fabs(scaled) * 0x1p-45));
        }
        for (std::uint32_t m = 0; m < quads(z); ++m) {
            std::uint32_t packed = 0;
            for (unsigned b = 0; b < 4; ++b) {
                packed |= (static_cast<std::uint32_t>(negated[first_quad(z) + 4 * m + b]) & 0xFFu)
                          << (8 * b);
            }
            quad_coefficients_[z][m][lane] = packed;
        }
        const double start = std::floor(factor * constant) - 1.0;
        start_sum_[z][lane] = closed ? 1 : (fits ? static_cast<std::int32_t>(start) : -1);
    }

    // Size z's signed sums for the window and the one that starts one value later, four
    // products per lane at a time.
    OMBRIX_ALWAYS_INLINE void signed_sum_pair(unsigned z, I32& now, I32& next) const {
        const U32* slots = quads_[z] + head_ + first_quad(z);
        const U32* coefficient = quad_coefficients_[z];
        const U32* const end = coefficient + quads(z);
        I16 now_halves{};
        I16 next_halves{};
        const auto step = [&] OMBRIX_LAMBDA_ALWAYS_INLINE {
            const U32 c = in_register(*coefficient);
            now_halves += byte_products(slots[0], c);
            next_halves += byte_products(slots[1], c);
            ++coefficient;
            slots += 4;
        };
        // Two steps at a time after the odd one.
        if (quads(z) & 1u) step();
        while (coefficient != end) {
            step();
            step();
        }
        now = start_sum_[z] + halves_summed(now_halves);
        next = start_sum_[z] + halves_summed(next_halves);
    }

    // The window sums of the first kCount sizes for positions w … n of the window, cut to
    // 6 bits, in rings that mirror their 64 slots; each slot holds the cut sums of its position
    // and the next three, one per byte, written once all four are known. Only the new ones for
    // a window at most two values past the last one, every one for any other.
    template <unsigned kCount>
    OMBRIX_ALWAYS_INLINE void keep_window_sums(const ScanParams& p, const LaneWindow<L>& w) {
        const std::uint32_t n = p.count;
        const std::uintptr_t apart = (reinterpret_cast<std::uintptr_t>(w.g) -
                                      reinterpret_cast<std::uintptr_t>(last_window_)) /
                                     sizeof(U32) % 64;
        std::uint32_t i = Mae::size(0);
        if (last_window_ != nullptr && apart <= 2) {
            head_ = (head_ + static_cast<unsigned>(apart)) & 63u;
            i = n + 1 - static_cast<std::uint32_t>(apart);
        } else {
            head_ = 0;
        }
        // Each size's slot that ends at the position before i.
        U32 carry[kCount];
        for (unsigned z = 0; z < kCount; ++z) carry[z] = quads_[z][(head_ + i + 60) & 63u];
        for (; i <= n; ++i) {
            // The sum of the values before position i; at n, the newest value's too.
            const U32 before = i < n ? w.prefix[i] : w.prefix[n - 1] + w.g[n - 1];
            const std::uint32_t slot = (head_ + i + 61) & 63u;  // the slot that ends at i
            for (unsigned z = 0; z < kCount; ++z) {
                if (i < Mae::size(z)) continue;
                const U32 cut = (before - w.prefix[i - Mae::size(z)]) >> shift_[z];
                carry[z] = (carry[z] >> 8) | (cut << 24);
                quads_[z][slot] = carry[z];
                quads_[z][slot + 64] = carry[z];
            }
        }
        last_window_ = w.g;
    }

    // The weight of one unit of A_i in a percentage error list, over its limit: 0 while the
    // list takes anything, +∞ once it takes nothing (keys are never negative).
    static double percent_weight(double bound, std::uint32_t terms, std::uint32_t w) {
        if (!(bound > 0.0)) return kInfinity;
        const double limit = Mae::floor_stop(Mae::stop_above(bound, terms));
        if (!(limit < kInfinity)) return 0.0;
        return 1.0 / (static_cast<double>(w) * limit);
    }

    // Size z's terms by fours, the first four starting early enough (with zero coefficients
    // before the first term) that the last ends at the window's last position.
    std::uint32_t quads(unsigned z) const { return (terms_[z] + 3) / 4; }
    std::uint32_t first_quad(unsigned z) const { return Mae::size(z) + terms_[z] - 4 * quads(z); }

    // Which 16-bit half of a lane sums position i's product for size z.
    std::uint32_t half_of(unsigned z, std::uint32_t i) const {
        return (i - first_quad(z)) >> 1 & 1u;
    }

    // A closed list stays closed whatever its coefficient.
    static double times(double weight, double coefficient) {
        return weight == kInfinity ? kInfinity : weight * coefficient;
    }

    // Lanes whose sum for size index z stays below kCap.
    OMBRIX_ALWAYS_INLINE unsigned below(unsigned z, const U32* prefix) const {
        const std::uint32_t w = Mae::size(z);
        const std::uint32_t* position = position_[z];
        const std::uint32_t* aim = aim_[z];
        const F32* weight = weight_[z];
        return float_sum_below(terms_[z], start_[z], kCap, [&](std::uint32_t k) {
            const std::uint32_t i = position[k];
            const U32 a = magnitude(splat<U32>(aim[k]) - (prefix[i] - prefix[i - w]));
            return weight[k] * __builtin_convertvector(reinterpret_cast<I32>(a), F32);
        });
    }

    unsigned sizes_ = 0;
    std::uint32_t terms_[kSizes] = {};
    std::uint32_t position_[kSizes][64];  // positions w … n − 1, in the order summed
    std::uint32_t aim_[kSizes][64];       // w d_i of each
    double smape_[64];                    // the sMAPE term's least per unit of A_i / w
    double maape_[64];                    // the MAAPE term's
    F32 start_[kSizes];                   // per lane: kCap where every list is closed
    F32 weight_[kSizes][64];              // per lane: ω_i of each position, in the order summed
    double sign_[kSizes][64];             // s_i of each position, in the order summed
    unsigned shift_[kSizes] = {};         // k of each size
    I32 start_sum_[kSizes];               // per lane: where the signed sum starts
    U32 quad_coefficients_[kSizes][16] = {};  // per lane: −c_i of four positions
    U32 quads_[kSizes][128] = {};             // per lane: T_i of four positions, by slot
    unsigned head_ = 0;                       // the slot of the window's first value
    const U32* last_window_ = nullptr;        // the window whose sums the rings hold
    const U32* next_window_ = nullptr;        // the window whose signed sums are known
    unsigned next_open_ = 0;                  // and their verdict
    unsigned open_by_size_[2][kSizes] = {};   // each size's, for the window and the next
};

}  // namespace
}  // namespace ombrix::compute::simd
