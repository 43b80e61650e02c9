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

#include <cmath>
#include <cstdint>

#include "compute/scan_params.h"
#include "compute/simd/float_lanes.h"
#include "compute/simd/lane_filter.h"
#include "compute/window_correlation.h"

namespace ombrix::compute::simd {
namespace {

template <unsigned L>
struct Filter<L, WindowCorrelation> {
    using U32 = typename Lanes<L>::U32;
    using I32 = typename Lanes<L>::I32;
    using F32 = typename FloatLanes<L>::F32;

    static constexpr bool kLanes = true;

    // Jobs whose drawings do not vary are never scored; they stay with the scorer.
    static bool covers(const ScanParams& p) { return p.target_ss > 0.0; }

    explicit Filter(const ScanParams& p)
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
        spread_margin_ = float_above((4.0 * n + 16.0) * u * n * h * h);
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

    // Passes where (Σc·y + margin) / sqrt(spread ∓ margin) may exceed r's bound × sqrt(target_ss).
    OMBRIX_ALWAYS_INLINE U32 pass(const ScanParams& p, const LaneWindow<L>& w) const {
        F32 sum{};
        F32 squares{};
        F32 cross{};
        for (std::uint32_t j = 0; j < p.count; ++j) {
            const F32 y = __builtin_convertvector(reinterpret_cast<I32>(w.g[j] - middle_), F32);
            sum += y;
            squares += y * y;
            cross += centred_[j] * y;
        }
        const F32 spread = squares - sum * sum * inverse_count_ + side_;
        // A spread that may be 0 scales by +∞: only a positive cross sum can then beat a bound.
        const F32 scale = rsqrt_lanes(spread > 0.0f ? spread : F32{});
        return as_mask((cross + cross_margin_) * scale > least_);
    }

  private:
    std::uint32_t middle_;  // M: the shift that keeps the float sums small
    float centred_[64];
    float cross_margin_;
    float spread_margin_;
    float inverse_count_;
    double root_ss_;
    F32 side_;   // per lane: the spread's margin, subtracted where r's bound is not negative
    F32 least_;  // per lane: the widened product must exceed this
};

}  // namespace
}  // namespace ombrix::compute::simd
