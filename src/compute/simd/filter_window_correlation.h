#pragma once
// The Window Correlation lane filter.
//
// The filter sums in floats what the scorer sums in doubles, each sum widened by a margin that
// covers both sides' rounding, and turns a lane away only when even the widened correlation
// stays at or under the bound. With u = 2^-24, n drawings and every shifted value y = g − M
// within H of 0, the float sums of y, y² and c·y (c the centred drawings) are off by at most
// (3n + 7)u·nH² (the spread) and (n + 3)u·HΣ|c| + H|Σc| (the cross sum); the margins are
// (4n + 16)u·nH² and (2n + 16)u·HΣ|c| + H|Σc|, the extra covering the scorer's doubles. The
// approximate 1/sqrt and the last product stay within 2^-11, the threshold gives up 2^-10.
// Fusing a product into its sum, or summing in several parts, only rounds less often or in
// another order, within the same bounds. The forms for a count take Σ y from the window's
// exact sum of values, rounded once, and carry Σ y² from window to window (see slid_squares),
// the spread's margin widened for it.

#include <cmath>
#include <cstdint>

#include "compute/scan_params.h"
#include "compute/simd/float_lanes.h"
#include "compute/simd/lane_filter.h"
#include "compute/window_correlation.h"

namespace ombrix::compute::simd {
namespace {

// kCount drawings, or 0 for any number.
template <unsigned L, std::uint32_t kCount>
struct WindowCorrelationFilter {
    using U32 = typename Lanes<L>::U32;
    using I32 = typename Lanes<L>::I32;
    using F32 = typename FloatLanes<L>::F32;

    static constexpr bool kLanes = true;
    // Each value shifted and converted once, as the scan takes it, and the windows a block at a
    // time.
    static constexpr bool kReadsFloats = true;
    static constexpr bool kInBlocks = true;
    // Jobs of up to 16 drawings have a form of their own for each count: the sums in straight
    // code.
    static constexpr std::uint32_t kFixedCounts = 16;
    template <std::uint32_t N>
    using Fixed = WindowCorrelationFilter<L, N>;

    // The window's sum of values, carried by the scan: exact, where n · range stays below 2^31.
    static constexpr bool kReadsTotal = kCount != 0;
    std::uint32_t total_start() const { return 0u - kCount * middle_; }

    // Jobs whose drawings do not vary are never scored; they stay with the scorer.
    static bool covers(const ScanParams& p) { return p.target_ss > 0.0; }
    static bool fixes(const ScanParams& p) {
        return p.count <= kFixedCounts && covers(p) &&
               std::uint64_t{p.count} * p.range < (std::uint64_t{1} << 31);
    }

    explicit WindowCorrelationFilter(const ScanParams& p)
        : middle_(static_cast<std::uint32_t>((p.range + 1ull) / 2)) {
        const std::uint32_t n = p.count;
        const double u = 0x1p-24;
        const double h = static_cast<double>(larger(middle_ - 1, p.range - middle_));
        double spread = 0.0;
        double sum = 0.0;
        for (std::uint32_t j = 0; j < n; ++j) {
            const double c = static_cast<double>(p.targets[j]) - p.target_mean;
            centred_[j] = static_cast<float>(c);
            spread += std::fabs(c);
            sum += c;
        }
        cross_margin_ = float_above((2.0 * n + 16.0) * u * h * spread + std::fabs(sum) * h);
        spread_margin_ = float_above(((4.0 * n + 16.0) * n + kSlides * (n + 3.0)) * u * h * h);
        inverse_count_ = 1.0f / static_cast<float>(n);
        root_ss_ = std::sqrt(p.target_ss);
    }

    // Key −r is below b exactly when r > −b; keys lie in [−1, 1], so a bound above 1 takes
    // every window and one at −1 or below takes none.
    void set(const ScanParams&, unsigned lane, const double* bounds) {
        const double b = bounds[0];
        side_[lane] = spread_margin_;
        if (!(b > -1.0)) {
            least_[lane] = HUGE_VALF;
        } else if (b > 1.0) {
            least_[lane] = -HUGE_VALF;
        } else {
            const double t = -b * root_ss_;
            least_[lane] = float_below(t - std::fabs(t) * 0x1p-10);
            // A positive r must beat the bound against the smallest spread the window may have.
            if (-b >= 0.0) side_[lane] = -spread_margin_;
        }
    }

    // y = g − M in floats.
    OMBRIX_ALWAYS_INLINE F32 floats_of(U32 g) const {
        return __builtin_convertvector(reinterpret_cast<I32>(g - middle_), F32);
    }

    // Passes where (Σc·y + margin) / sqrt(spread ∓ margin) may exceed r's bound × sqrt(target_ss).
    // The squares and products are fused into their sums, one rounding where the margins allow
    // two, and each sum is kept in kChains parts, taken in turn and added at the end: a single
    // chain of fused adds, four cycles each, held every window back.
    // What the forms for a count carry from one window to the next (see slid_squares).
    struct Carried {
        F32 squares{};              // the last window's Σ y²
        F32 oldest{};               // and its first y
        const F32* next = nullptr;  // where the next window begins
        unsigned slides = 0;        // carries since the last whole sum
    };

    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams& p, const LaneWindow<L>& w) const {
        Carried none;
        return pass(p, w, none);
    }

    OMBRIX_ALWAYS_INLINE unsigned pass(const ScanParams& p, const LaneWindow<L>& w,
                                       Carried& carried) const {
        F32 sum[kChains] = {};
        F32 squares[kChains] = {};
        F32 cross[kChains] = {};
        const auto add = [&](std::uint32_t j) OMBRIX_LAMBDA_ALWAYS_INLINE {
            const F32 y = w.floats[j];
            if constexpr (kCount == 0) {
                sum[j % kChains] += y;
                squares[j % kChains] = plus_product(squares[j % kChains], y, y);
            }
            cross[j % kChains] = plus_product(cross[j % kChains], splat<F32>(centred_[j]), y);
        };
        F32 total;
        F32 square_sum;
        if constexpr (kCount != 0) {
            each_of_fixed<kCount>(add);
            // Σ y = Σ g − n M exactly (see kReadsTotal), rounded once.
            total = __builtin_convertvector(reinterpret_cast<I32>(w.total), F32);
            square_sum = slid_squares(w, carried);
        } else {
            for (std::uint32_t j = 0; j < p.count; ++j) add(j);
            total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
            square_sum = (squares[0] + squares[1]) + (squares[2] + squares[3]);
        }
        const F32 spread = square_sum - total * total * inverse_count_ + side_;
        // A spread that may be 0 scales by +∞: only a positive cross sum can then beat a bound.
        const F32 scale = rsqrt_lanes(spread > 0.0f ? spread : F32{});
        const F32 products = (cross[0] + cross[1]) + (cross[2] + cross[3]);
        return below_bits(least_, (products + cross_margin_) * scale);
    }

  private:
    // Each sum kept in this many parts, taken in turn and added at the end: a single chain of
    // fused adds, four cycles each, held every window back.
    static constexpr unsigned kChains = 4;
    // Windows between two sums of squares taken whole (see slid_squares).
    static constexpr unsigned kSlides = 16;

    // Σ y² of the window: carried from the window before, one place on, as
    // Σ + (y_new − y_old)(y_new + y_old), and taken whole again every kSlides windows or where
    // the window is not the next one. Each carry strays by less than (n + 3) u H² more (the
    // difference and the sum within 2H, each rounded once, and the fused add within n H²), so
    // the spread's margin takes kSlides (n + 3) u H² more (see the constructor).
    OMBRIX_ALWAYS_INLINE F32 slid_squares(const LaneWindow<L>& w, Carried& carried) const {
        F32 squares;
        if (w.floats == carried.next && carried.slides < kSlides) {
            const F32 y = w.floats[kCount - 1];
            squares = plus_product(carried.squares, y - carried.oldest, y + carried.oldest);
            ++carried.slides;
        } else {
            F32 part[kChains] = {};
            each_of_fixed<kCount>([&](std::uint32_t j) OMBRIX_LAMBDA_ALWAYS_INLINE {
                part[j % kChains] = plus_product(part[j % kChains], w.floats[j], w.floats[j]);
            });
            squares = (part[0] + part[1]) + (part[2] + part[3]);
            carried.slides = 0;
        }
        carried.squares = squares;
        carried.oldest = w.floats[0];
        carried.next = w.floats + 1;
        return squares;
    }

    std::uint32_t middle_;  // M: the shift that keeps the float sums small
    float centred_[64];
    float cross_margin_;
    float spread_margin_;
    float inverse_count_;
    double root_ss_;
    F32 side_;   // per lane: the spread's margin, subtracted where r's bound is not negative
    F32 least_;  // per lane: the widened product must exceed this
};

template <unsigned L>
struct Filter<L, WindowCorrelation> : WindowCorrelationFilter<L, 0> {
    using WindowCorrelationFilter<L, 0>::WindowCorrelationFilter;
};

}  // namespace
}  // namespace ombrix::compute::simd
