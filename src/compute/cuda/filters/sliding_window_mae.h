#pragma once
// Sliding Window MAE on a GPU thread, for any job (the general form; windows in registers of
// jobs whose numbers 32 bits hold have sliding_window_mae_bytes.h). Every key of a size w is
// built from the integers
// A_i = |w d_i − S_i|, S_i being the sum of the w values before position i, and the scorer takes
// nothing from a size once all three of its lists are closed there:
// - the mae, once the scaled error Σ A_i reaches the scorer's own integer cap;
// - the sMAPE, whose terms 2 A_i / (S_i + w d_i) are at least σ_i A_i / w with
//   σ_i = 2 / (range + d_i) (every value lies in 1 … range), once Σ σ_i A_i passes w times the
//   limit past which the scorer's floors give up;
// - the MAAPE, whose terms atan(A_i / (w d_i)) are at least μ_i A_i / w with
//   μ_i = atan(E_i / d_i) / E_i (the arctangent is concave, E_i the largest error position i
//   can have; π/2 / E_i where d_i is 0), likewise.
// A window is turned away only when every size is closed.
//
// In every window, the filter takes floors of those sums that are linear in the window sums:
// with s_i the side of the range's middle that d_i lies on (+1, −1, or 0 at the middle),
// s_i (w d_i − S_i) ≤ A_i, so Σ c_i s_i (w d_i − S_i) = K − Σ c_i s_i S_i ≤ Σ c_i A_i for any
// c_i ≥ 0: one multiply-add per position and list, no magnitude and no branch. A forecast, the
// mean of w values, seldom lies past the middle from its drawing, so the floor loses little.
// The mae's is exact in integers; the others' float sums stray by less than the margin E that
// the job's constants allow for. Windows those floors leave open are confirmed in the warp's
// pass with the magnitudes themselves: float sums of up to 60 products within 2^-18 of the
// exact ones, the factors rounded down by 2^-20 and the thresholds raised by 2^-10, far more than
// the scorer's doubles (and the GPU's arctangent) stray.

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "compute/cuda/filters/filter.h"
#include "compute/cuda/lane_ops.h"
#include "compute/filter_bounds/sliding_window_mae.h"
#include "compute/sliding_window_mae.h"

namespace ombrix::compute::gpu {

template <>
struct FilterJob<SlidingWindowMae> {
    using Mae = SlidingWindowMae;
    static constexpr unsigned kSizes = Mae::kSizeCount;
    float smape[64];        // σ_i, rounded down
    float maape[64];        // μ_i, rounded down
    std::int32_t side[64];  // s_i
    float smape_side[64];   // σ_i s_i and μ_i s_i, exactly
    float maape_side[64];
    std::int64_t mae_constant[kSizes];  // Σ s_i w d_i over the size's positions
    double smape_constant[kSizes];      // Σ σ_i s_i w d_i, less the float sums' margin E
    double maape_constant[kSizes];

    static FilterJob make(const ScanParams& p) {
        FilterJob job{};
        for (std::uint32_t i = 0; i < p.count; ++i) {
            const MaeUnits unit = mae_units(p, i);
            job.smape[i] = float_below(unit.smape * (1.0 - 0x1p-20));
            job.maape[i] = float_below(unit.maape * (1.0 - 0x1p-20));
            job.side[i] = unit.side;
            job.smape_side[i] = job.smape[i] * static_cast<float>(job.side[i]);
            job.maape_side[i] = job.maape[i] * static_cast<float>(job.side[i]);
        }
        for (unsigned z = 0; z < kSizes && Mae::size(z) < p.count; ++z) {
            const std::uint32_t w = Mae::size(z);
            double smape = 0.0;
            double maape = 0.0;
            double smape_size = 0.0;  // Σ |c_i| w range, what the float sums' terms can reach
            double maape_size = 0.0;
            for (std::uint32_t i = w; i < p.count; ++i) {
                const double aim = static_cast<double>(w) * p.targets[i];
                job.mae_constant[z] += job.side[i] * static_cast<std::int64_t>(w) * p.targets[i];
                smape += static_cast<double>(job.smape_side[i]) * aim;
                maape += static_cast<double>(job.maape_side[i]) * aim;
                const double most = static_cast<double>(w) * p.range;
                smape_size += std::fabs(job.smape_side[i]) * (most + aim);
                maape_size += std::fabs(job.maape_side[i]) * (most + aim);
            }
            // Each of the n − w conversions and multiply-adds rounds by 2^-24 of what it holds,
            // the constant's own sum in doubles by far less; twice that, and 2 more terms.
            const double rounding = static_cast<double>(p.count - w + 2) * 0x1p-23;
            job.smape_constant[z] = smape - smape_size * rounding;
            job.maape_constant[z] = maape - maape_size * rounding;
        }
        return job;
    }
};

// The magnitudes themselves, for the windows a signed floor left open: open where some size
// keeps a list open, by the scaled error against the scorer's cap and float sums of σ_i A_i and
// μ_i A_i (factors rounded down) against w times the limits, raised.
template <bool kNarrow>
struct MaeMagnitudes {
    using Mae = SlidingWindowMae;

    // Every window sum and w d_i fits 31 bits (the scorer's own narrow sums), and so does every
    // size's sum of up to (n − w) of them.
    static bool fits(const ScanParams& p) {
        if (p.mae_narrow == 0) return false;
        std::uint64_t most = p.range;
        for (std::uint32_t i = 0; i < p.count; ++i)
            most = p.targets[i] > most ? p.targets[i] : most;
        for (unsigned z = 0; z < Mae::kSizeCount && Mae::size(z) < p.count; ++z) {
            const std::uint64_t w = Mae::size(z);
            if ((p.count - w) * w * most >= 0x7FFF'FFFFu) return false;
        }
        return true;
    }

    // w times the limit past which the scorer's floors give up, raised: 0 where the list takes
    // nothing (keys are never negative), +∞ while it takes anything.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double least_sum(double bound, std::uint32_t terms,
                                                           std::uint32_t w) {
        if (!(bound > 0.0)) return 0.0;
        const double limit = Mae::floor_stop(Mae::stop_above(bound, terms));
        return static_cast<double>(w) * limit * (1.0 + 0x1p-10);
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE bool open(const ScanParams& p, const float* smape_unit,
                                                    const float* maape_unit, const std::uint32_t* g,
                                                    const double* bounds) {
        const std::uint32_t n = p.count;
        for (unsigned z = 0; z < Mae::kSizeCount && Mae::size(z) < n; ++z) {
            const std::uint32_t size = Mae::size(z);
            std::uint64_t window = 0;
            for (std::uint32_t m = 0; m < size; ++m) window += g[m];
            std::uint64_t mae = 0;
            float smape = 0.0f;
            float maape = 0.0f;
            for (std::uint32_t i = size; i < n; ++i) {
                const std::uint64_t aim = std::uint64_t{size} * p.targets[i];
                const std::uint64_t a = aim > window ? aim - window : window - aim;
                mae += a;
                const auto f = static_cast<float>(a);
                smape = smape + smape_unit[i] * f;
                maape = maape + maape_unit[i] * f;
                window = window + g[i] - g[i - size];
            }
            if (mae < Mae::mae_cap(bounds[0], n, size) ||
                !(static_cast<double>(smape) >= least_sum(bounds[1], n - size, size)) ||
                !(static_cast<double>(maape) >= least_sum(bounds[2], n - size, size))) {
                return true;
            }
        }
        return false;
    }
};

template <bool kNarrow>
struct Filter<SlidingWindowMae, kNarrow> {
    using Job = FilterJob<SlidingWindowMae>;
    using Mae = SlidingWindowMae;
    using Sum = std::conditional_t<kNarrow, std::uint32_t, std::uint64_t>;
    using Signed = std::conditional_t<kNarrow, std::int32_t, std::int64_t>;
    static constexpr unsigned kSizes = Mae::kSizeCount;
    // Per size: the list is closed where its signed sum Σ c_i s_i S_i is at most this.
    Signed mae_most[kSizes];
    float smape_most[kSizes];
    float maape_most[kSizes];

    static bool fits(const ScanParams& p) { return MaeMagnitudes<kNarrow>::fits(p); }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double least_sum(double bound, std::uint32_t terms,
                                                           std::uint32_t w) {
        return MaeMagnitudes<kNarrow>::least_sum(bound, terms, w);
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE void set(const ScanParams& p, const Job& job,
                                            const double* bounds) {
        for (unsigned z = 0; z < kSizes; ++z) {
            const std::uint32_t w = Mae::size(z);
            if (!(p.count > w)) break;
            const std::uint64_t cap = Mae::mae_cap(bounds[0], p.count, w);
            // Closed where K − Σ s_i S_i ≥ cap; a cap past every sum closes nothing.
            const std::int64_t most = cap > (std::uint64_t{1} << 62)
                                          ? INT64_MIN
                                          : job.mae_constant[z] - static_cast<std::int64_t>(cap);
            if constexpr (kNarrow) {
                mae_most[z] =
                    most < INT32_MIN
                        ? INT32_MIN
                        : (most > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(most));
            } else {
                mae_most[z] = most;
            }
            smape_most[z] =
                float_below(job.smape_constant[z] - least_sum(bounds[1], p.count - w, w));
            maape_most[z] =
                float_below(job.maape_constant[z] - least_sum(bounds[2], p.count - w, w));
        }
    }

    template <class W>
    OMBRIX_HD OMBRIX_ALWAYS_INLINE bool pass(const ScanParams&, const Job& job, const W& w) const {
        const std::uint32_t n = w.count();
        bool open = false;
        OMBRIX_UNROLL
        for (unsigned z = 0; z < kSizes && Mae::size(z) < n; ++z) {
            const std::uint32_t size = Mae::size(z);
            Signed mae = 0;
            float smape = 0.0f;
            float maape = 0.0f;
            const auto add = [&](std::uint32_t i, Sum window) OMBRIX_LAMBDA_INLINE {
                mae += static_cast<Signed>(window) * job.side[i];
                const auto f = static_cast<float>(window);
                smape = fmaf(job.smape_side[i], f, smape);
                maape = fmaf(job.maape_side[i], f, maape);
            };
            Sum window = 0;
            for (std::uint32_t m = 0; m < size; ++m) window += w[m];
            for (std::uint32_t i = size; i < n; ++i) {
                add(i, window);
                window = window + w[i] - w[i - size];
            }
            open = open | (mae > mae_most[z]) | (smape > smape_most[z]) | (maape > maape_most[z]);
        }
        return open;
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE bool confirm(const ScanParams& p, const Job& job,
                                                       const std::uint32_t* g,
                                                       const double* bounds) {
        return MaeMagnitudes<false>::open(p, job.smape, job.maape, g, bounds);
    }
};

}  // namespace ombrix::compute::gpu
