#pragma once
// The Window Correlation lane filter: the float sums against the widened bound of
// correlation_margins. Fusing a product into its sum, or summing in several parts, only rounds
// less often or in another order, within the same bounds; the approximate 1/sqrt stays within
// the same 2^-11. The forms for a count take Σ y from the window's exact sum of values, rounded
// once, and carry Σ y² from window to window (see slid_squares), the spread's margin widened for
// it.

#include <cmath>
#include <cstdint>

#include "compute/filter_bounds/window_correlation.h"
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
    std::uint32_t total_start() const { return 0u - kCount * margins_.middle; }

    // Jobs whose drawings do not vary are never scored; they stay with the scorer.
    static bool covers(const ScanParams& p) { return p.target_ss > 0.0; }
    static bool fixes(const ScanParams& p) {
        return p.count <= kFixedCounts && covers(p) &&
               std::uint64_t{p.count} * p.range < (std::uint64_t{1} << 31);
    }

    explicit WindowCorrelationFilter(const ScanParams& p)
        : margins_(correlation_margins(p, kSlides)) {}

    void set(const ScanParams&, unsigned lane, const double* bounds) {
        const CorrelationCut cut = correlation_cut(bounds[0], margins_);
        side_[lane] = cut.side;
        least_[lane] = cut.least;
    }

    // y = g − M in floats.
    OMBRIX_ALWAYS_INLINE F32 floats_of(U32 g) const {
        return __builtin_convertvector(reinterpret_cast<I32>(g - margins_.middle), F32);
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
            cross[j % kChains] =
                plus_product(cross[j % kChains], splat<F32>(margins_.centred[j]), y);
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
        const F32 spread = square_sum - total * total * margins_.inverse_count + side_;
        // A spread that may be 0 scales by +∞: only a positive cross sum can then beat a bound.
        const F32 scale = rsqrt_lanes(spread > 0.0f ? spread : F32{});
        const F32 products = (cross[0] + cross[1]) + (cross[2] + cross[3]);
        return below_bits(least_, (products + margins_.cross_margin) * scale);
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
    // the spread's margin takes kSlides (n + 3) u H² more (see correlation_margins).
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

    CorrelationMargins margins_;
    F32 side_;   // per lane: the spread's margin, subtracted where r's bound is not negative
    F32 least_;  // per lane: the widened product must exceed this
};

template <unsigned L>
struct Filter<L, WindowCorrelation> : WindowCorrelationFilter<L, 0> {
    using WindowCorrelationFilter<L, 0>::WindowCorrelationFilter;
};

}  // namespace
}  // namespace ombrix::compute::simd
