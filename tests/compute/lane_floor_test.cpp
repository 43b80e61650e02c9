#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compute/holt_winters.h"
#include "compute/scan_params.h"
#include "compute/simd/lane_scan.h"
#include "compute/sliding_window_mae.h"
#include "lane_probe.h"

namespace ombrix::compute {
namespace {

using HoltWintersProbe = testing::HoltWintersVerdict (*)(const ScanParams&, const std::uint32_t*,
                                                         double);
using SlidingWindowMaeProbe = testing::SlidingWindowMaeVerdict (*)(const ScanParams&,
                                                                   const std::uint32_t*,
                                                                   const double*);

struct Probe {
    const char* name;
    HoltWintersProbe holt_winters;
    SlidingWindowMaeProbe sliding_window_mae;
};

std::vector<Probe> runnable_probes() {
    std::vector<Probe> probes;
    const simd::LanePath widest = simd::processor_lane_path();
    if (widest == simd::LanePath::scalar) return probes;
    probes.push_back({"avx2", &testing::avx2_holt_winters, &testing::avx2_sliding_window_mae});
    if (widest == simd::LanePath::avx512) {
        probes.push_back(
            {"avx512", &testing::avx512_holt_winters, &testing::avx512_sliding_window_mae});
    }
    return probes;
}

std::uint32_t pick(std::mt19937& random, std::uint32_t below) {
    return static_cast<std::uint32_t>(random() % below);
}

// A value of the window or a drawing: anywhere in 32 bits, within a small or a lottery-sized
// range, or near a value already drawn, so that some errors are small and the floors are
// met closely.
std::uint32_t any_value(std::mt19937& random, const std::vector<std::uint32_t>& near) {
    switch (pick(random, 5)) {
        case 0:
            return static_cast<std::uint32_t>(random());
        case 1:
            return pick(random, 2) == 0 ? pick(random, 50) : 0xFFFF'FFFFu - pick(random, 50);
        case 2:
            return 1 + pick(random, 13'983'816);
        default:
            return near.empty() ? static_cast<std::uint32_t>(random())
                                : near[pick(random, static_cast<std::uint32_t>(near.size()))] +
                                      pick(random, 2000) - 1000;
    }
}

// Drawings from the third on that one smoothing pair forecasts from the values, give or take
// a little: that pair's errors stay small while the values and drawings are large, where the
// lanes' float rounding matters most.
void follow_a_pair(std::mt19937& random, const std::vector<std::uint32_t>& g,
                   std::vector<std::uint32_t>& drawings) {
    const double alpha = HoltWinters::factor(static_cast<int>(1 + pick(random, 9)));
    const double beta = HoltWinters::factor(static_cast<int>(1 + pick(random, 9)));
    double level = static_cast<double>(g[1]);
    double trend = static_cast<double>(g[1]) - static_cast<double>(g[0]);
    for (std::size_t i = 2; i < g.size(); ++i) {
        const double forecast =
            std::round(level + trend) + static_cast<double>(pick(random, 9)) - 4;
        drawings[i] = static_cast<std::uint32_t>(std::clamp(forecast, 0.0, 4294967295.0));
        const double next_level =
            static_cast<double>(g[i]) * alpha + (1.0 - alpha) * (level + trend);
        trend = trend * (1.0 - beta) + (next_level - level) * beta;
        level = next_level;
    }
}

double scorer_best(const ScanParams& p, const std::vector<std::uint32_t>& g) {
    const double open[kMaxLists] = {kInfinity, kInfinity, kInfinity};
    return HoltWinters::evaluate(p, Window{g.data(), false, 0}, open).sse;
}

ScanParams params_of(const std::vector<std::uint32_t>& drawings, std::size_t count,
                     Method method = Method::holt_winters, std::uint32_t range = 0xFFFF'FFFFu) {
    JobSpec spec;
    spec.method = method;
    spec.range = range;
    spec.drawings.assign(drawings.begin(), drawings.begin() + static_cast<std::ptrdiff_t>(count));
    return make_scan_params(spec);
}

// Under a bound just above the scorer's best, each stage of the lanes must let the window
// through: the first stage when the bound is just above the best of the first two errors (the
// first three with five drawings or more, where it also floors the second and third errors
// together), the early-error test just above the best of the first four (three with five
// drawings), the whole filter just above the best. And the stages must come close to those
// bests: under 99 % of them, some windows are turned away, so a floor even 1 % too high would
// fail the first checks. Ranges of all 32 bits (where the joint floor stands aside), of a
// lottery, and the largest where it still works, its floats' squares nearest to overflow.
TEST(LaneFloorTest, HoltWintersPassesEveryWindowTheScorerCouldKeep) {
    const auto probes = runnable_probes();
    if (probes.empty()) GTEST_SKIP() << "this processor has no AVX2; only the scalar path runs";
    const std::uint32_t ranges[] = {0xFFFF'FFFFu, 13'983'816, (1u << 30) / 6};
    for (const Probe& probe : probes) {
        std::mt19937 random(2020);
        unsigned first_stage_sharp = 0;
        unsigned joint_sharp = 0;
        unsigned early_sharp = 0;
        unsigned screen_sharp = 0;
        for (int round = 0; round < 6000; ++round) {
            const std::uint32_t counts[] = {4, 5, 6, 10, 16};
            const std::uint32_t n = counts[pick(random, std::size(counts))];
            const std::uint32_t range = ranges[pick(random, std::size(ranges))];
            // Positions lie in 1 … range; below 32 bits the drawings mostly do too.
            const auto within = [&](std::uint32_t v, std::uint32_t low) {
                return range == 0xFFFF'FFFFu ? v : low + v % (range - low + 1);
            };
            std::vector<std::uint32_t> drawings;
            std::vector<std::uint32_t> g;
            for (std::uint32_t j = 0; j < n; ++j) {
                const std::uint32_t d = any_value(random, g);
                drawings.push_back(pick(random, 8) == 0 ? d : within(d, 0));
            }
            for (std::uint32_t j = 0; j < n; ++j)
                g.push_back(within(any_value(random, drawings), 1));
            if (pick(random, 4) == 0) follow_a_pair(random, g, drawings);
            const ScanParams p = params_of(drawings, n, Method::holt_winters, range);
            const auto first_n = [&](std::size_t count) {
                return params_of(drawings, count, Method::holt_winters, range);
            };
            SCOPED_TRACE(std::string(probe.name) + " round " + std::to_string(round) + " range " +
                         std::to_string(range));

            const double best = scorer_best(p, g);
            const auto whole = probe.holt_winters(p, g.data(), std::nextafter(best, kInfinity));
            EXPECT_TRUE(whole.first_stage && (n < 5 || whole.early_near) && whole.confirmed);
            EXPECT_EQ(whole.screened, 1);

            // The first error alone, where the first stage's own rounding shows most.
            const ScanParams first_only = first_n(3);
            EXPECT_TRUE(probe
                            .holt_winters(first_only, g.data(),
                                          std::nextafter(scorer_best(first_only, g), kInfinity))
                            .first_stage);

            const double best_two = scorer_best(first_n(4), g);
            const double best_first = n < 5 ? best_two : scorer_best(first_n(5), g);
            EXPECT_TRUE(
                probe.holt_winters(p, g.data(), std::nextafter(best_first, kInfinity)).first_stage);
            if (best_first > 0.0 &&
                !probe.holt_winters(p, g.data(), best_first * 0.99).first_stage) {
                ++first_stage_sharp;
            }
            // Above the best of the first two errors, only the joint floor can turn a window
            // away.
            if (n >= 5 && best_two * 1.01 < best_first * 0.99 &&
                !probe.holt_winters(p, g.data(), best_first * 0.99).first_stage) {
                ++joint_sharp;
            }
            if (n < 5) continue;
            const double best_early = scorer_best(first_n(n < 6 ? 5 : 6), g);
            const auto early =
                probe.holt_winters(p, g.data(), std::nextafter(best_early, kInfinity));
            EXPECT_TRUE(early.early_near);
            EXPECT_EQ(early.screened, 1);
            const auto under = probe.holt_winters(p, g.data(), best_early * 0.99);
            // The screen makes the one-window test in floats with a margin: it may keep more,
            // never less, and wherever the window is queued.
            if (under.early_near) {
                EXPECT_EQ(under.screened, 1);
            }
            EXPECT_NE(under.screened, -1);
            if (best_early > 0.0 && !under.early_near) ++early_sharp;
            if (best_early > 0.0 && under.screened == 0) ++screen_sharp;
        }
        EXPECT_GT(first_stage_sharp, 0u) << probe.name;
        EXPECT_GT(joint_sharp, 0u) << probe.name;
        EXPECT_GT(early_sharp, 0u) << probe.name;
        EXPECT_GT(screen_sharp, 0u) << probe.name;
    }
}

// The largest drawing or range the Sliding Window MAE lanes take: 30 times it fits 31 bits.
constexpr std::uint32_t kMaeLaneMost = 0x7FFF'FFFFu / 30;

// Under a bound just above one of the scorer's keys (the other lists closed, or all three open
// just above), the filter lets the window through. Ranges from 1 to the largest the lanes take,
// drawings anywhere the lanes take them (0, past the range), values near the drawings so that
// some keys are small, or all at one end of the range. And the signed sums come close: under
// 99 % of the keys they turn some windows away, so a floor even 1 % too high would fail the
// first checks.
TEST(LaneFloorTest, SlidingWindowMaePassesEveryWindowTheScorerCouldKeep) {
    const auto probes = runnable_probes();
    if (probes.empty()) GTEST_SKIP() << "this processor has no AVX2; only the scalar path runs";
    for (const Probe& probe : probes) {
        std::mt19937 random(2031);
        unsigned signed_sums_sharp = 0;
        for (int round = 0; round < 3000; ++round) {
            const std::uint32_t counts[] = {6, 7, 11, 16, 21, 31, 64};
            const std::uint32_t ranges[] = {1, 2, 49, 13'983'816, kMaeLaneMost};
            const std::uint32_t n = counts[pick(random, std::size(counts))];
            const std::uint32_t range = ranges[pick(random, std::size(ranges))];
            // Drawings anywhere, or all in the range's upper half, where every signed term has
            // the same sign and the signed sums are at their largest.
            const bool upper = pick(random, 4) == 0;
            std::vector<std::uint32_t> drawings;
            for (std::uint32_t j = 0; j < n; ++j) {
                const std::uint32_t anywhere[] = {1 + pick(random, range), 0, kMaeLaneMost,
                                                  pick(random, kMaeLaneMost + 1)};
                drawings.push_back(upper ? range - pick(random, range / 2 + 1)
                                         : anywhere[pick(random, 5) % std::size(anywhere)]);
            }
            std::vector<std::uint32_t> g;  // the window and two values after it
            // Some windows sit at one end of the range, where the sums are at their largest.
            const std::uint32_t end = pick(random, 4);
            for (std::uint32_t j = 0; j < n + 2; ++j) {
                const std::uint32_t d = drawings[pick(random, n)];
                const std::uint32_t near = d + pick(random, 2001) - 1000;
                const bool close = pick(random, 2) == 0 && near >= 1 && near <= range;
                const std::uint32_t inside = close ? near : 1 + pick(random, range);
                g.push_back(end == 0 ? range : (end == 1 ? 1 : inside));
            }
            const ScanParams p = params_of(drawings, n, Method::sliding_window_mae, range);
            SCOPED_TRACE(std::string(probe.name) + " round " + std::to_string(round));

            const double open[kMaxLists] = {kInfinity, kInfinity, kInfinity};
            const auto scored = SlidingWindowMae::evaluate(p, Window{g.data(), false, 0}, open);
            const auto next = SlidingWindowMae::evaluate(p, Window{g.data() + 1, false, 0}, open);
            const double* keys = scored.keys;
            double just_above[kMaxLists];
            for (unsigned k = 0; k < 3; ++k) {
                double one_open[kMaxLists] = {-kInfinity, -kInfinity, -kInfinity};
                one_open[k] = std::nextafter(keys[k], kInfinity);
                just_above[k] = one_open[k];
                EXPECT_TRUE(probe.sliding_window_mae(p, g.data(), one_open).passed) << "list " << k;
                // The next window, through the answers kept from this one.
                double next_open[kMaxLists] = {-kInfinity, -kInfinity, -kInfinity};
                next_open[k] = std::nextafter(next.keys[k], kInfinity);
                EXPECT_TRUE(probe.sliding_window_mae(p, g.data(), next_open).next_passed)
                    << "next window, list " << k;
            }
            EXPECT_TRUE(probe.sliding_window_mae(p, g.data(), just_above).passed);

            const double under[kMaxLists] = {keys[0] * 0.99, keys[1] * 0.99, keys[2] * 0.99};
            const auto verdict = probe.sliding_window_mae(p, g.data(), under);
            if (n >= 16 && !verdict.signed_sums_open) ++signed_sums_sharp;
            // Found together with this window's, the next window's verdict is its own.
            EXPECT_EQ(verdict.next_signed_sums_open,
                      probe.sliding_window_mae(p, g.data() + 1, under).signed_sums_open);
        }
        EXPECT_GT(signed_sums_sharp, 0u) << probe.name;
    }
}

}  // namespace
}  // namespace ombrix::compute
