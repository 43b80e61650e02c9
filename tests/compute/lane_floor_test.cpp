#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compute/holt_winters.h"
#include "compute/scan_params.h"
#include "compute/simd/lane_scan.h"
#include "lane_probe.h"

namespace ombrix::compute {
namespace {

using HoltWintersProbe = testing::HoltWintersVerdict (*)(const ScanParams&, const std::uint32_t*,
                                                         double);

struct Probe {
    const char* name;
    HoltWintersProbe holt_winters;
};

std::vector<Probe> runnable_probes() {
    std::vector<Probe> probes;
    const simd::LanePath widest = simd::processor_lane_path();
    if (widest == simd::LanePath::scalar) return probes;
    probes.push_back({"avx2", &testing::avx2_holt_winters});
    if (widest == simd::LanePath::avx512) {
        probes.push_back({"avx512", &testing::avx512_holt_winters});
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

double scorer_best(const ScanParams& p, const std::vector<std::uint32_t>& g) {
    const double open[kMaxLists] = {kInfinity, kInfinity, kInfinity};
    return HoltWinters::evaluate(p, Window{g.data(), false, 0}, open).sse;
}

ScanParams params_of(const std::vector<std::uint32_t>& drawings, std::size_t count) {
    JobSpec spec;
    spec.method = Method::holt_winters;
    spec.range = 0xFFFF'FFFFu;
    spec.drawings.assign(drawings.begin(), drawings.begin() + static_cast<std::ptrdiff_t>(count));
    return make_scan_params(spec);
}

// Under a bound just above the scorer's best, each stage of the lanes must let the window
// through: the first stage when the bound is just above the best of the first two errors, the
// three-error test just above the best of three, the whole filter just above the best. And the
// stages must come close to those bests: under 99 % of them, some windows are turned away, so
// a floor even 1 % too high would fail the first checks.
TEST(LaneFloorTest, HoltWintersPassesEveryWindowTheScorerCouldKeep) {
    const auto probes = runnable_probes();
    if (probes.empty()) GTEST_SKIP() << "this processor has no AVX2; only the scalar path runs";
    for (const Probe& probe : probes) {
        std::mt19937 random(2020);
        unsigned first_stage_sharp = 0;
        unsigned first_three_sharp = 0;
        for (int round = 0; round < 4000; ++round) {
            const std::uint32_t counts[] = {4, 5, 6, 10, 16};
            const std::uint32_t n = counts[pick(random, std::size(counts))];
            std::vector<std::uint32_t> drawings;
            std::vector<std::uint32_t> g;
            for (std::uint32_t j = 0; j < n; ++j) drawings.push_back(any_value(random, g));
            for (std::uint32_t j = 0; j < n; ++j) g.push_back(any_value(random, drawings));
            const ScanParams p = params_of(drawings, n);
            SCOPED_TRACE(std::string(probe.name) + " round " + std::to_string(round));

            const double best = scorer_best(p, g);
            const auto whole = probe.holt_winters(p, g.data(), std::nextafter(best, kInfinity));
            EXPECT_TRUE(whole.first_stage && (n < 5 || whole.first_three) && whole.confirmed);

            const double best_two = scorer_best(params_of(drawings, 4), g);
            EXPECT_TRUE(
                probe.holt_winters(p, g.data(), std::nextafter(best_two, kInfinity)).first_stage);
            if (best_two > 0.0 && !probe.holt_winters(p, g.data(), best_two * 0.99).first_stage) {
                ++first_stage_sharp;
            }
            if (n < 5) continue;
            const double best_three = scorer_best(params_of(drawings, 5), g);
            EXPECT_TRUE(
                probe.holt_winters(p, g.data(), std::nextafter(best_three, kInfinity)).first_three);
            if (best_three > 0.0 &&
                !probe.holt_winters(p, g.data(), best_three * 0.99).first_three) {
                ++first_three_sharp;
            }
        }
        EXPECT_GT(first_stage_sharp, 0u) << probe.name;
        EXPECT_GT(first_three_sharp, 0u) << probe.name;
    }
}

}  // namespace
}  // namespace ombrix::compute
