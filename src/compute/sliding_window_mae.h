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
    static constexpr unsigned kSizeCount = kMaeSizes;
    static constexpr double kHalfPi = 1.5707963267948966;

    struct Out {
        double mae = 0.0;
        double smape = 0.0;
        double maape = 0.0;
        std::uint32_t best_window = 0;
        double keys[3] = {0.0, 0.0, 0.0};
        bool valid[3] = {false, false, false};
    };

    OMBRIX_HD static constexpr OMBRIX_ALWAYS_INLINE std::uint32_t size(unsigned index) {
        return index == 4 ? 30u : 5u * (index + 1);
    }

    // Σ g_{i−w} … g_{i−1}, the w values before position i; in 32 bits a sum may wrap, a
    // difference of two still exact while every such sum fits (see plan). The processor keeps
    // prefix sums, one subtraction each, so the error loops run in vector lanes. A GPU thread
    // has no room for them beside its ring: it adds the values up, or slides the sum along
    // where it walks the positions in order.
    template <class Sum>
    struct Sums {
#ifdef __CUDA_ARCH__
        OMBRIX_HD OMBRIX_ALWAYS_INLINE Sums(const std::uint32_t* values, std::uint32_t)
            : g(values) {}

        OMBRIX_HD OMBRIX_ALWAYS_INLINE Sum at(std::uint32_t i, std::uint32_t w) const {
            Sum sum = 0;
#pragma unroll 1
            for (std::uint32_t k = i - w; k < i; ++k) sum = static_cast<Sum>(sum + g[k]);
            return sum;
        }

        // f(i, at(i, w)) for every position i from w to n − 1, in order.
        template <class F>
        OMBRIX_HD OMBRIX_ALWAYS_INLINE void each(std::uint32_t w, std::uint32_t n, F f) const {
            Sum sum = at(w, w);
#pragma unroll 1
            for (std::uint32_t i = w; i < n; ++i) {
                f(i, sum);
                sum = static_cast<Sum>(sum + g[i] - g[i - w]);
            }
        }

        const std::uint32_t* g;
#else
        OMBRIX_ALWAYS_INLINE Sums(const std::uint32_t* g, std::uint32_t n) {
            prefix[0] = 0;
            for (std::uint32_t i = 0; i < n; ++i) prefix[i + 1] = static_cast<Sum>(prefix[i] + g[i]);
        }

        OMBRIX_ALWAYS_INLINE Sum at(std::uint32_t i, std::uint32_t w) const {
            return static_cast<Sum>(prefix[i] - prefix[i - w]);
        }

        template <class F>
        OMBRIX_ALWAYS_INLINE void each(std::uint32_t w, std::uint32_t n, F f) const {
            for (std::uint32_t i = w; i < n; ++i) f(i, at(i, w));
        }

        Sum prefix[65];
#endif
    };

    template <class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE double mae_of(const ScanParams& p,
                                                        const Sums<Sum>& sums, std::uint32_t w) {
        double sum = 0.0;
        sums.each(w, p.count, [&](std::uint32_t i, Sum window) OMBRIX_LAMBDA_INLINE {
            // F_i, the mean of the w values before position i, against the drawing.
            const double forecast = static_cast<double>(window) / static_cast<double>(w);
            sum = sum + std::fabs(static_cast<double>(p.targets[i]) - forecast);
        });
        return sum / static_cast<double>(p.count - w);
    }

    // w (n − w): the exact mae of size w is its scaled error over this.
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint64_t scale(std::uint32_t n, std::uint32_t w) {
        return std::uint64_t{w} * (n - w);
    }

    // Σ |w d_i − (g_{i−w} + … + g_{i−1})|: w times the exact error sum of size w, in
    // integers. With w a constant the processor's loop runs in vector lanes.
    template <std::uint32_t W, class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE std::uint64_t scaled_error(const ScanParams& p,
                                                                     const Sums<Sum>& sums) {
        using Signed = std::make_signed_t<Sum>;
        std::uint64_t sum = 0;
        sums.each(W, p.count, [&](std::uint32_t i, Sum window) OMBRIX_LAMBDA_INLINE {
            const auto diff = static_cast<Signed>(static_cast<Sum>(W * Sum{p.targets[i]})) -
                              static_cast<Signed>(window);
            sum += static_cast<Sum>(diff < 0 ? -diff : diff);
        });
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
    static double typical_error(const ScanParams& p, std::uint32_t i) {
        const double c = (static_cast<double>(p.range) + 1.0) * 0.5;
        const double d = static_cast<double>(p.targets[i]);
        const double e = std::fabs(d - c);
        return (e * 2.0) / (c + d) + (p.targets[i] != 0 ? std::atan(e / d) : kHalfPi);
    }

    // Fills the job's mae_order (positions by typical_error, largest first) and mae_narrow.
    static void plan(ScanParams& p) {
        std::uint32_t most = p.range;
        for (std::uint32_t i = 0; i < p.count; ++i)
            most = p.targets[i] > most ? p.targets[i] : most;
        p.mae_narrow = most <= 0x7FFFFFFFu / size(kSizeCount - 1) ? 1 : 0;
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
                if (sorted[k] >= size(index)) p.mae_order[index][kept++] = sorted[k];
            }
        }
    }

    // The size with the smallest double mae, the smallest size among equals, found on exact
    // integer errors; the doubles are computed only where the integers are too close to tell.
    struct Choice {
        unsigned index;
        std::uint64_t error;  // its scaled error
        double mae;           // its double mae, or −1 while not computed
    };

    // Size number Index against the best so far, its error worked out only now: a table of
    // every size's error would sit in a GPU thread's local memory.
    template <unsigned Index, class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE void consider(const ScanParams& p,
                                                        const Sums<Sum>& sums, Choice& best) {
        const std::uint32_t n = p.count;
        if (!(n > size(Index))) return;
        const std::uint64_t error = scaled_error<size(Index)>(p, sums);
        const std::uint64_t best_scale = scale(n, size(best.index));
        const std::uint64_t own_scale = scale(n, size(Index));
        const std::uint64_t tol = tolerance(n, best_scale, own_scale);
        const std::uint64_t best_side = best.error * own_scale;
        const std::uint64_t own_side = error * best_scale;
        if (own_side + tol < best_side) {
            best = Choice{Index, error, -1.0};
        } else if (own_side <= best_side + tol) {
            if (best.mae < 0.0) best.mae = mae_of(p, sums, size(best.index));
            const double mae = mae_of(p, sums, size(Index));
            if (mae < best.mae) best = Choice{Index, error, mae};
        }
    }

    template <class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Choice choose_size(const ScanParams& p,
                                                             const Sums<Sum>& sums) {
        Choice best{0, scaled_error<size(0)>(p, sums), -1.0};
        consider<1>(p, sums, best);
        consider<2>(p, sums, best);
        consider<3>(p, sums, best);
        consider<4>(p, sums, best);
        return best;
    }

    // The forecast C, the drawing D and the error E = |D − C| of position i for size w.
    struct Term {
        double c;
        double d;
        double e;
    };

    template <class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Term term(const ScanParams& p, const Sums<Sum>& sums,
                                                    std::uint32_t i, std::uint32_t w) {
        const double c = static_cast<double>(sums.at(i, w)) / static_cast<double>(w);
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
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Floors floors(const ScanParams& p,
                                                        const Sums<Sum>& sums, std::uint32_t i,
                                                        std::uint32_t w) {
        const std::uint64_t s = sums.at(i, w);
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
                                                       const double* bounds) {
        if (p.count < 6) return Out{};
        return p.mae_narrow != 0 ? evaluate_in<std::uint32_t>(p, w, bounds)
                             : evaluate_in<std::uint64_t>(p, w, bounds);
    }

    // evaluate with the window's sums held in Sum.
    template <class Sum>
    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Out evaluate_in(const ScanParams& p, const Window& w,
                                                          const double* bounds) {
        Out out;
        const std::uint32_t n = p.count;
        const Sums<Sum> sums(w.g, n);
        const Choice choice = choose_size(p, sums);
        const unsigned best_index = choice.index;
        const std::uint32_t best = size(best_index);
        // The bounds are turned into caps for the chosen size alone: kept for every size they
        // would cost a GPU thread more local memory than its ring.
        const bool mae_open = choice.error < mae_cap(bounds[0], n, best);
        if (mae_open) out.mae = choice.mae < 0.0 ? mae_of(p, sums, best) : choice.mae;

        // First try to rule the percentage errors out on floors of their terms, the terms
        // likeliest to be large first; most windows end here, without an arctangent.
        // Sums of sMAPE and MAAPE terms in index order stop above these, their floors in any
        // order above the floor stops.
        const double smape_stop = stop_above(bounds[1], n - best);
        const double maape_stop = stop_above(bounds[2], n - best);
        const std::uint8_t* order = p.mae_order[best_index];
        const double smape_limit = floor_stop(smape_stop);
        const double maape_limit = floor_stop(maape_stop);
        double smape_floor = 0.0;
        double maape_floor = 0.0;
        for (std::uint32_t k = 0;
             k < n - best && (!(smape_floor > smape_limit) || !(maape_floor > maape_limit)); ++k) {
            const Floors f = floors(p, sums, order[k], best);
            smape_floor = smape_floor + f.smape;
            maape_floor = maape_floor + f.maape;
        }
        bool smape_open = !(smape_floor > smape_limit);
        bool maape_open = !(maape_floor > maape_limit);
        // What is left is summed as defined, in index order.
        double smape_sum = 0.0;
        double maape_sum = 0.0;
        for (std::uint32_t i = best; i < n && (smape_open || maape_open); ++i) {
            const Term t = term(p, sums, i, best);
            if (smape_open) {
                smape_sum = smape_sum + smape_term(t);
                smape_open = !(smape_sum > smape_stop);
            }
            if (maape_open) {
                maape_sum = maape_sum + maape_term(p.targets[i], t);
                maape_open = !(maape_sum > maape_stop);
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
                                                        const double* bounds, double* keys) {
        const Out out = evaluate(p, w, bounds);
        unsigned got = 0;
        for (unsigned k = 0; k < kLists; ++k) {
            if (out.valid[k] && out.keys[k] < bounds[k]) {
                keys[k] = out.keys[k];
                got |= 1u << k;
            }
        }
        return got;
    }
};

}  // namespace ombrix::compute
