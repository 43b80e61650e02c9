// Every GPU thread filter against its method's scorer at the tightest bounds: a window whose key
// the scorer takes under a bound just above that key passes the filter, and the filter's
// confirm, in the register form of every count and the ring form, for numbers from the whole
// 32-bit range.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compute/cuda/filters/filters.h"
#include "compute/cuda/scan_forms.h"
#include "compute/cuda/thread_window.h"
#include "compute/generate.h"
#include "compute/job_spec.h"
#include "compute/scan.h"
#include "compute/scorers.h"
#include "random_jobs.h"

namespace ombrix::compute {
namespace {

using testing::pick;

// A job of n drawings, within a small range or anywhere in 32 bits, and windows near them:
// the drawings moved a little, another seed's values, or both mixed.
struct Case {
    JobSpec spec;
    std::vector<std::vector<std::uint32_t>> windows;
};

Case case_of(std::mt19937& random, Method method, std::uint32_t n) {
    const std::uint32_t ranges[] = {3, 49, 13'983'816, 2'147'483'659u, 4'294'967'295u};
    Case c;
    c.spec.method = method;
    for (;;) {
        c.spec.range = ranges[pick(random, 5)];
        const bool anywhere = pick(random, 4) == 0;
        c.spec.drawings.clear();
        for (std::uint32_t j = 0; j < n; ++j) {
            c.spec.drawings.push_back(anywhere ? static_cast<std::uint32_t>(random())
                                               : 1 + pick(random, c.spec.range));
        }
        if (unscorable_reason(method, c.spec.drawings).empty()) break;
    }
    c.spec.winning_only = pick(random, 4) == 0;
    for (int k = 0; k < 24; ++k) {
        std::vector<std::uint32_t> g;
        generate_values(static_cast<std::uint32_t>(random()), pick(random, 1000), c.spec.range, n, g);
        const unsigned kind = pick(random, 3);
        for (std::uint32_t j = 0; j < n; ++j) {
            // Values are positions 1 … range, whatever the drawings.
            const std::uint32_t d = c.spec.drawings[j];
            const std::uint32_t near = d == 0 || d > c.spec.range ? c.spec.range : d;
            const std::uint32_t moved =
                near > 1 && near < c.spec.range ? near - 1 + pick(random, 3) : near;
            if (kind == 0 || (kind == 2 && pick(random, 2) == 0)) g[j] = moved;
        }
        c.windows.push_back(g);
    }
    return c;
}

// The window's keys by the scorer, as the scan asks for them (none for a winning-only job's
// window without a hit).
template <class M>
unsigned scorer_keys(const ScanParams& p, const std::vector<std::uint32_t>& g, double* keys) {
    bool hit = false;
    for (std::uint32_t j = 0; j < p.count; ++j) hit = hit || g[j] == p.targets[j];
    if (p.winning_only != 0 && !hit) return 0;
    const std::uint64_t directions = TrendDirection::directions_of(g.data(), p.count);
    ScanLimits<M> limits;
    for (unsigned k = 0; k < M::kLists; ++k) limits.bound[k] = kInfinity;
    limits.prepare(p);
    return limits.keys(p, Window{g.data(), hit, directions}, keys);
}

// Bounds that take the key of list k and nothing of the other lists, or the keys of all.
std::vector<double> tight(unsigned lists, unsigned only, unsigned got, const double* keys,
                          bool whole) {
    std::vector<double> bounds(kMaxLists, 0.0);
    for (unsigned k = 0; k < lists; ++k) {
        if ((got >> k & 1u) == 0 || (only < lists && k != only)) continue;
        bounds[k] = whole ? keys[k] + 1.0 : std::nextafter(keys[k], kInfinity);
    }
    return bounds;
}

template <class F, class Window>
bool passes(F& filter, const ScanParams& p, const typename F::Job& job, const Window& w,
            const std::vector<std::uint32_t>& g, const double* bounds) {
    filter.set(p, job, bounds);
    prime(filter, job, g.data());
    return filter.pass(p, job, w) && confirmed<F>(p, job, g.data(), bounds);
}

template <class M, std::uint32_t N>
void check_register_form(const Case& c, std::string& failures) {
    if constexpr (N >= gpu::least_drawings<M>()) {
        using F = typename gpu::RegisterFilterOf<M, N>::type;
        const ScanParams p = make_scan_params(c.spec);
        if (!F::fits(p)) return;
        const typename F::Job job = F::Job::make(p);
        for (const auto& g : c.windows) {
            double keys[kMaxLists];
            const unsigned got = scorer_keys<M>(p, g, keys);
            for (unsigned only = 0; only <= M::kLists; ++only) {
                if (only < M::kLists && (got >> only & 1u) == 0) continue;
                if (got == 0) continue;
                const auto bounds = tight(M::kLists, only, got, keys, M::kWholeKeys);
                F filter;
                const gpu::RegisterWindow<N> w{g.data(), TrendDirection::directions_of(g.data(), N)};
                if (!passes(filter, p, job, w, g, bounds.data())) {
                    failures += std::string(method_info(M::kMethod).id) + " register " +
                                std::to_string(N) + " range " + std::to_string(c.spec.range) +
                                " list " + std::to_string(only) + "\n";
                }
            }
        }
    }
}

template <class M>
void check_ring_form(const Case& c, std::string& failures) {
    using F = gpu::Filter<M, false>;
    const ScanParams p = make_scan_params(c.spec);
    const typename F::Job job = F::Job::make(p);
    std::vector<std::uint32_t> ring(64);
    for (const auto& g : c.windows) {
        double keys[kMaxLists];
        const unsigned got = scorer_keys<M>(p, g, keys);
        if (got == 0) continue;
        std::copy(g.begin(), g.end(), ring.begin());
        const gpu::RingWindow<64> w{{ring.data(), 1}, 0, p.count,
                                     TrendDirection::directions_of(g.data(), p.count)};
        for (unsigned only = 0; only <= M::kLists; ++only) {
            if (only < M::kLists && (got >> only & 1u) == 0) continue;
            const auto bounds = tight(M::kLists, only, got, keys, M::kWholeKeys);
            F filter;
            if (!passes(filter, p, job, w, g, bounds.data())) {
                failures += std::string(method_info(M::kMethod).id) + " ring " +
                            std::to_string(p.count) + " range " + std::to_string(c.spec.range) +
                            " list " + std::to_string(only) + "\n";
            }
        }
    }
}

template <class M, std::uint32_t... k>
void check_every_count(std::mt19937& random, std::string& failures,
                       std::integer_sequence<std::uint32_t, k...>) {
    (
        [&] {
            constexpr std::uint32_t n = k + 1;
            if (n < method_info(M::kMethod).min_drawings) return;
            for (int round = 0; round < 3; ++round) {
                const Case c = case_of(random, M::kMethod, n);
                check_register_form<M, n>(c, failures);
                check_ring_form<M>(c, failures);
            }
        }(),
        ...);
}

TEST(CudaFilterTest, AWindowTheScorerTakesAtTheTightestBoundPassesEveryFilter) {
    std::mt19937 random(38);
    std::string failures;
    for (const Method method : kMethods) {
        with_scorer(method, [&](auto scorer) {
            using M = decltype(scorer);
            check_every_count<M>(random, failures,
                                 std::make_integer_sequence<std::uint32_t, gpu::kRegisterCounts>{});
            // The ring form alone past the register forms' counts.
            for (std::uint32_t n = gpu::kRegisterCounts + 1; n <= kMaxSetSize; ++n) {
                for (int round = 0; round < 2; ++round) {
                    check_ring_form<M>(case_of(random, method, n), failures);
                }
            }
        });
    }
    EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace ombrix::compute
