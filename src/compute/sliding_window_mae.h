#pragma once
// Sliding Window MAE: forecasts each drawing from the mean of the generated values before it,
// for the window size that errs least, with its percentage errors. Stateless; host and device.

#include <cmath>
#include <cstdint>

#include "compute/method.h"
#include "compute/scan_params.h"
#include "compute/window.h"

namespace ombrix::compute {

struct SlidingWindowMae {
    static constexpr Method kMethod = Method::sliding_window_mae;
    static constexpr unsigned kLists = 3;
    static constexpr bool kWholeKeys = false;
    static constexpr bool kUsesDirections = false;
    static constexpr unsigned kSizeCount = 5;
    static constexpr double kHalfPi = 1.5707963267948966;

    struct Out {
        double mae = 0.0;
        double smape = 0.0;
        double maape = 0.0;
        std::uint32_t best_window = 0;
        double keys[3] = {0.0, 0.0, 0.0};
        bool valid[3] = {false, false, false};
    };

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint32_t size(unsigned index) {
        return index == 4 ? 30u : 5u * (index + 1);
    }

    // F_i: the mean of the w values before position i, from prefix sums.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double forecast(const std::uint64_t* prefix,
                                                          std::uint32_t i, std::uint32_t w) {
        return static_cast<double>(prefix[i] - prefix[i - w]) / static_cast<double>(w);
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double mae_of(const ScanParams& p,
                                                        const std::uint64_t* prefix,
                                                        std::uint32_t w) {
        double sum = 0.0;
        for (std::uint32_t i = w; i < p.count; ++i) {
            sum = sum + std::fabs(static_cast<double>(p.targets[i]) - forecast(prefix, i, w));
        }
        return sum / static_cast<double>(p.count - w);
    }

    // w (n − w): the exact mae of size w is its scaled error over this.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint64_t scale(std::uint32_t n, std::uint32_t w) {
        return std::uint64_t{w} * (n - w);
    }

    // Σ |w d_i − (P_i − P_{i−w})|: w times the exact error sum of size w, in integers. A
    // constant w turns the multiplications into shifts and lets the loop run in vector lanes.
    template <std::uint32_t W>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint64_t scaled_error(const ScanParams& p,
                                                                     const std::uint64_t* prefix) {
        std::uint64_t sum = 0;
        for (std::uint32_t i = W; i < p.count; ++i) {
            const auto diff = static_cast<std::int64_t>(std::uint64_t{W} * p.targets[i]) -
                              static_cast<std::int64_t>(prefix[i] - prefix[i - W]);
            sum += static_cast<std::uint64_t>(diff < 0 ? -diff : diff);
        }
        return sum;
    }

    // How far apart two exact maes, cross-multiplied by their scales, must be for their double
    // values to compare the same way. A double mae of m terms lies within (m + 2) ulps of 2^32
    // (2^−21) of the exact one, so each side's error times its scale stays below what this
    // allows: (n + 2) · 2^−19 · scale_a · scale_b, with a factor of two to spare.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint64_t tolerance(std::uint32_t n,
                                                                  std::uint64_t scale_a,
                                                                  std::uint64_t scale_b) {
        return ((std::uint64_t{n} + 2) * scale_a * scale_b >> 18) + 1;
    }

    // The same margin for one size on its own: how far its double mae may sit from the exact.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double mae_error(std::uint32_t n, std::uint32_t w) {
        return static_cast<double>(n - w + 2) * 1.9073486328125e-06;  // 2^−19
    }

    // Sums of non-negative terms only grow, so once a partial sum passes bound × terms the
    // mean cannot end below the bound. The limit sits a few units in the last place above the
    // product so that its rounding never cuts off a sum that would still have made it.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double stop_above(double bound, std::uint32_t terms) {
        return (bound * static_cast<double>(terms)) * (1.0 + 8.881784197001252e-16);
    }

    // The scaled error from which size w's double mae is certainly not below the bound.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint64_t mae_cap(double bound, std::uint32_t n,
                                                                std::uint32_t w) {
        const double v = ((bound + mae_error(n, w)) * static_cast<double>(scale(n, w))) *
                         (1.0 + 8.881784197001252e-16);
        if (!(v < kTwoTo64)) return kNoCap;
        return v > 0.0 ? static_cast<std::uint64_t>(v) + 1 : 0;
    }

    // What the keys are pruned against, for each size that can be the best.
    struct Limits {
        double bound[kLists];
        std::uint64_t mae_cap[kSizeCount];
        double stop[2][kSizeCount];  // sMAPE and MAAPE partial-sum limits
    };

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Limits limits(const ScanParams& p, const double* bounds) {
        Limits limits{};
        for (unsigned k = 0; k < kLists; ++k) limits.bound[k] = bounds[k];
        for (unsigned index = 0; index < kSizeCount; ++index) {
            const bool used = p.count > size(index);
            const std::uint32_t terms = used ? p.count - size(index) : 1;
            limits.mae_cap[index] = used ? mae_cap(bounds[0], p.count, size(index)) : kNoCap;
            limits.stop[0][index] = stop_above(bounds[1], terms);
            limits.stop[1][index] = stop_above(bounds[2], terms);
        }
        return limits;
    }

    // The size with the smallest double mae, the smallest size among equals, found on exact
    // integer errors; the doubles are computed only where the integers are too close to tell.
    struct Choice {
        unsigned index;
        std::uint64_t error;  // its scaled error
        double mae;           // its double mae, or −1 while not computed
    };

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Choice choose_size(const ScanParams& p,
                                                             const std::uint64_t* prefix) {
        const std::uint32_t n = p.count;
        const std::uint64_t errors[kSizeCount] = {
            scaled_error<5>(p, prefix), scaled_error<10>(p, prefix), scaled_error<15>(p, prefix),
            scaled_error<20>(p, prefix), scaled_error<30>(p, prefix)};
        Choice best{0, errors[0], -1.0};
        for (unsigned index = 1; index < kSizeCount && n > size(index); ++index) {
            const std::uint64_t best_scale = scale(n, size(best.index));
            const std::uint64_t own_scale = scale(n, size(index));
            const std::uint64_t tol = tolerance(n, best_scale, own_scale);
            const std::uint64_t best_side = errors[best.index] * own_scale;
            const std::uint64_t own_side = errors[index] * best_scale;
            if (own_side + tol < best_side) {
                best = Choice{index, errors[index], -1.0};
            } else if (own_side <= best_side + tol) {
                if (best.mae < 0.0) best.mae = mae_of(p, prefix, size(best.index));
                const double mae = mae_of(p, prefix, size(index));
                if (mae < best.mae) best = Choice{index, errors[index], mae};
            }
        }
        return best;
    }

    // The forecast C, the drawing D and the error E = |D − C| of position i for size w.
    struct Term {
        double c;
        double d;
        double e;
    };

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Term term(const ScanParams& p,
                                                    const std::uint64_t* prefix, std::uint32_t i,
                                                    std::uint32_t w) {
        const double c = forecast(prefix, i, w);
        const double d = static_cast<double>(p.targets[i]);
        return Term{c, d, std::fabs(d - c)};
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double maape_term(std::uint32_t target, const Term& t) {
        return target != 0 ? std::atan(t.e / t.d) : (t.d - t.c != 0.0 ? kHalfPi : 0.0);
    }

    // Never above maape_term, and without the arctangent: Shafer's 3x / (1 + 2√(1 + x²)) lies
    // below atan x for x ≥ 0 within 5 %, and the factor just under 1 covers its own rounding
    // and the library arctangent's last-place error.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double maape_term_below(std::uint32_t target,
                                                                  const Term& t) {
        if (target == 0) return maape_term(target, t);
        const double x = t.e / t.d;
        return ((x * 3.0) / (std::sqrt(x * x + 1.0) * 2.0 + 1.0)) * (1.0 - 2.842170943040401e-14);
    }

    // Every key from the same best size; a key is left invalid once it cannot beat its bound,
    // which spares most divisions and arctangents.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Out evaluate(const ScanParams& p, const Window& w,
                                                       const Limits& limits) {
        Out out;
        const std::uint32_t n = p.count;
        if (n < 6) return out;
        std::uint64_t prefix[65];
        prefix[0] = 0;
        for (std::uint32_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + w.g[i];

        const Choice choice = choose_size(p, prefix);
        const unsigned best_index = choice.index;
        const std::uint32_t best = size(best_index);
        const bool mae_open = choice.error < limits.mae_cap[best_index];
        if (mae_open) out.mae = choice.mae < 0.0 ? mae_of(p, prefix, best) : choice.mae;

        const double smape_stop = limits.stop[0][best_index];
        const double maape_stop = limits.stop[1][best_index];
        double smape_sum = 0.0;
        double maape_floor = 0.0;
        bool smape_open = true;
        bool maape_open = true;
        for (std::uint32_t i = best; i < n && (smape_open || maape_open); ++i) {
            const Term t = term(p, prefix, i, best);
            if (smape_open) {
                smape_sum = smape_sum + (t.c + t.d > 0.0 ? (t.e * 2.0) / (t.c + t.d) : 0.0);
                smape_open = !(smape_sum > smape_stop);
            }
            if (maape_open) {
                maape_floor = maape_floor + maape_term_below(p.targets[i], t);
                maape_open = !(maape_floor > maape_stop);
            }
        }
        // The arctangents only for a MAAPE that its floor could not rule out: a floor sum that
        // passes the limit shows the true sum, never below it term by term, passes it too.
        double maape_sum = 0.0;
        for (std::uint32_t i = best; i < n && maape_open; ++i) {
            maape_sum = maape_sum + maape_term(p.targets[i], term(p, prefix, i, best));
            maape_open = !(maape_sum > maape_stop);
        }
        const double terms = static_cast<double>(n - best);
        out.smape = smape_sum / terms;
        out.maape = maape_sum / terms;
        out.best_window = best;
        out.keys[0] = out.mae;
        out.keys[1] = out.smape;
        out.keys[2] = out.maape;
        out.valid[0] = mae_open;
        out.valid[1] = smape_open;
        out.valid[2] = maape_open;
        return out;
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE unsigned keys(const ScanParams& p, const Window& w,
                                                        const Limits& limits, double* keys) {
        const Out out = evaluate(p, w, limits);
        unsigned got = 0;
        for (unsigned k = 0; k < kLists; ++k) {
            if (out.valid[k] && out.keys[k] < limits.bound[k]) {
                keys[k] = out.keys[k];
                got |= 1u << k;
            }
        }
        return got;
    }
};

}  // namespace ombrix::compute
