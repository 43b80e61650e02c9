#pragma once
// Sliding Window MAE: forecasts each drawing from the mean of the generated values before it,
// for the window size that errs least, with its percentage errors. Stateless; host and device.

#include <cmath>
#include <cstdint>
#include <type_traits>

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

    // Σ g_{i−w} … g_{i−1} from prefix sums; in 32 bits they may wrap, the difference still
    // exact while every such sum fits (see Limits::narrow).
    template <class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Sum window_sum(const Sum* prefix, std::uint32_t i,
                                                         std::uint32_t w) {
        return static_cast<Sum>(prefix[i] - prefix[i - w]);
    }

    // F_i: the mean of the w values before position i.
    template <class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double forecast(const Sum* prefix, std::uint32_t i,
                                                          std::uint32_t w) {
        return static_cast<double>(window_sum(prefix, i, w)) / static_cast<double>(w);
    }

    template <class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double mae_of(const ScanParams& p, const Sum* prefix,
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

    // Σ |w d_i − (P_i − P_{i−w})|: w times the exact error sum of size w, in integers. With w
    // a constant the loop runs in vector lanes.
    template <std::uint32_t W, class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint64_t scaled_error(const ScanParams& p,
                                                                     const Sum* prefix) {
        using Signed = std::make_signed_t<Sum>;
        std::uint64_t sum = 0;
        for (std::uint32_t i = W; i < p.count; ++i) {
            const auto diff = static_cast<Signed>(static_cast<Sum>(W * Sum{p.targets[i]})) -
                              static_cast<Signed>(window_sum(prefix, i, W));
            sum += static_cast<Sum>(diff < 0 ? -diff : diff);
        }
        return sum;
    }

    // How far apart two exact maes, cross-multiplied by their scales, must be for their double
    // values to compare the same way. With every value below 2^32, a double mae of m terms lies
    // within (m + 2) · 2^−21 of the exact one (each term, the sum's and the division's
    // rounding), so both sides' errors times the scales stay below (n + 2) · 2^−20 · scale_a ·
    // scale_b; this allows four times that.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint64_t tolerance(std::uint32_t n,
                                                                  std::uint64_t scale_a,
                                                                  std::uint64_t scale_b) {
        return ((std::uint64_t{n} + 2) * scale_a * scale_b >> 18) + 1;
    }

    // How far size w's double mae may sit from the exact one, with the same room to spare.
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

    // Where a sum of floors (see floors), taken in any order, shows that the sum as defined
    // passes `stop`. A floor exceeds its term by at most 8 · 2^−53 of itself plus 7 · 2^−53
    // (the definition's roundings and the library arctangent's error), and each sum of up to 64
    // terms rounds by less than 64 · 2^−53 of it, so a floor sum F leaves the defined sum above
    // F (1 − 2^−45) − 2^−44. This asks for more.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double floor_stop(double stop) {
        return (stop + 9.094947017729282e-13) * (1.0 + 2.2737367544323206e-13);  // 2^−40, 2^−42
    }

    // How large position i's percentage errors tend to be, for a forecast in the middle of the
    // range: the terms likeliest to rule a window's percentage errors out come first.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double typical_error(const ScanParams& p,
                                                               std::uint32_t i) {
        const double c = (static_cast<double>(p.range) + 1.0) * 0.5;
        const double d = static_cast<double>(p.targets[i]);
        const double e = std::fabs(d - c);
        return (e * 2.0) / (c + d) + (p.targets[i] != 0 ? std::atan(e / d) : kHalfPi);
    }

    // What the keys are pruned against, for each size that can be the best.
    struct Limits {
        double bound[kLists];
        std::uint64_t mae_cap[kSizeCount];
        double stop[2][kSizeCount];        // sMAPE and MAAPE partial sums, in index order
        double floor_stop[2][kSizeCount];  // the same for their floors, in any order
        std::uint8_t order[kSizeCount][64];  // positions w … n − 1 by typical_error, largest first
        bool narrow;  // every w d_i and window sum fits 31 bits: the sums run in 32-bit lanes
    };

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Limits limits(const ScanParams& p, const double* bounds) {
        Limits limits{};
        for (unsigned k = 0; k < kLists; ++k) limits.bound[k] = bounds[k];
        for (unsigned index = 0; index < kSizeCount; ++index) {
            const bool used = p.count > size(index);
            const std::uint32_t terms = used ? p.count - size(index) : 1;
            limits.mae_cap[index] = used ? mae_cap(bounds[0], p.count, size(index)) : kNoCap;
            for (unsigned list = 0; list < 2; ++list) {
                limits.stop[list][index] = stop_above(bounds[list + 1], terms);
                limits.floor_stop[list][index] = floor_stop(limits.stop[list][index]);
            }
        }
        std::uint32_t most = p.range;
        for (std::uint32_t i = 0; i < p.count; ++i)
            most = p.targets[i] > most ? p.targets[i] : most;
        limits.narrow = most <= 0x7FFFFFFFu / size(kSizeCount - 1);
        std::uint8_t sorted[64];
        double typical[64];
        std::uint32_t count = 0;
        for (std::uint32_t i = size(0); i < p.count; ++i, ++count) {
            const double key = typical_error(p, i);
            std::uint32_t at = count;
            for (; at > 0 && typical[at - 1] < key; --at) {
                typical[at] = typical[at - 1];
                sorted[at] = sorted[at - 1];
            }
            typical[at] = key;
            sorted[at] = static_cast<std::uint8_t>(i);
        }
        for (unsigned index = 0; index < kSizeCount; ++index) {
            std::uint32_t kept = 0;
            for (std::uint32_t k = 0; k < count; ++k) {
                if (sorted[k] >= size(index)) limits.order[index][kept++] = sorted[k];
            }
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

    template <class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Choice choose_size(const ScanParams& p,
                                                             const Sum* prefix) {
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

    template <class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Term term(const ScanParams& p, const Sum* prefix,
                                                    std::uint32_t i, std::uint32_t w) {
        const double c = forecast(prefix, i, w);
        const double d = static_cast<double>(p.targets[i]);
        return Term{c, d, std::fabs(d - c)};
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double smape_term(const Term& t) {
        return t.c + t.d > 0.0 ? (t.e * 2.0) / (t.c + t.d) : 0.0;
    }

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double maape_term(std::uint32_t target, const Term& t) {
        return target != 0 ? std::atan(t.e / t.d) : (t.d - t.c != 0.0 ? kHalfPi : 0.0);
    }

    // Floors of position i's sMAPE and MAAPE terms for size w, from the exact integers
    // A = |w D − S| and S + w D, S being the w values before position i: the sMAPE term is
    // 2A / (S + w D) and the MAAPE term atan(A / w D), which Shafer's 3x / (1 + 2√(1 + x²))
    // bounds from below without an arctangent. The definition's doubles stray from these by a
    // few units in the last place, which floor_stop allows for.
    struct Floors {
        double smape;
        double maape;
    };

    template <class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Floors floors(const ScanParams& p, const Sum* prefix,
                                                        std::uint32_t i, std::uint32_t w) {
        const std::uint64_t s = window_sum(prefix, i, w);
        const std::uint64_t wd = std::uint64_t{w} * p.targets[i];
        const double a = static_cast<double>(s > wd ? s - wd : wd - s);
        const double total = static_cast<double>(s + wd);
        const double scaled = static_cast<double>(wd);
        const double shafer = std::sqrt(scaled * scaled + a * a) * 2.0 + scaled;
        return Floors{total > 0.0 ? (a * 2.0) / total : 0.0,
                      shafer > 0.0 ? (a * 3.0) / shafer : 0.0};
    }

    // Every key from the same best size; a key is left invalid once it cannot beat its bound,
    // which spares most divisions and arctangents.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Out evaluate(const ScanParams& p, const Window& w,
                                                       const Limits& limits) {
        if (p.count < 6) return Out{};
        return limits.narrow ? evaluate_in<std::uint32_t>(p, w, limits)
                             : evaluate_in<std::uint64_t>(p, w, limits);
    }

    // evaluate with the window's sums held in Sum.
    template <class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Out evaluate_in(const ScanParams& p, const Window& w,
                                                          const Limits& limits) {
        Out out;
        const std::uint32_t n = p.count;
        Sum prefix[65];
        prefix[0] = 0;
        for (std::uint32_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + w.g[i];

        const Choice choice = choose_size(p, prefix);
        const unsigned best_index = choice.index;
        const std::uint32_t best = size(best_index);
        const bool mae_open = choice.error < limits.mae_cap[best_index];
        if (mae_open) out.mae = choice.mae < 0.0 ? mae_of(p, prefix, best) : choice.mae;

        // First try to rule the percentage errors out on floors of their terms, the terms
        // likeliest to be large first; most windows end here, without an arctangent.
        const std::uint8_t* order = limits.order[best_index];
        const double smape_limit = limits.floor_stop[0][best_index];
        const double maape_limit = limits.floor_stop[1][best_index];
        double smape_floor = 0.0;
        double maape_floor = 0.0;
        for (std::uint32_t k = 0;
             k < n - best && (!(smape_floor > smape_limit) || !(maape_floor > maape_limit)); ++k) {
            const Floors f = floors(p, prefix, order[k], best);
            smape_floor = smape_floor + f.smape;
            maape_floor = maape_floor + f.maape;
        }
        bool smape_open = !(smape_floor > smape_limit);
        bool maape_open = !(maape_floor > maape_limit);
        // What is left is summed as defined, in index order.
        double smape_sum = 0.0;
        double maape_sum = 0.0;
        for (std::uint32_t i = best; i < n && (smape_open || maape_open); ++i) {
            const Term t = term(p, prefix, i, best);
            if (smape_open) {
                smape_sum = smape_sum + smape_term(t);
                smape_open = !(smape_sum > limits.stop[0][best_index]);
            }
            if (maape_open) {
                maape_sum = maape_sum + maape_term(p.targets[i], t);
                maape_open = !(maape_sum > limits.stop[1][best_index]);
            }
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
