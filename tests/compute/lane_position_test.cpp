#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compute/scan_params.h"
#include "compute/simd/lane_scan.h"
#include "lane_probe.h"

namespace ombrix::compute {
namespace {

using Positions = void (*)(std::uint32_t, const std::uint32_t*, std::uint32_t*, std::size_t);

struct Probe {
    const char* name;
    Positions positions;
};

std::vector<Probe> runnable_probes() {
    std::vector<Probe> probes;
    const simd::LanePath widest = simd::processor_lane_path();
    if (widest == simd::LanePath::scalar) return probes;
    probes.push_back({"avx2", &testing::avx2_positions});
    // An AVX-512 processor gets both probes, so the 8-lane code is tested there too.
    if (widest == simd::LanePath::avx512) probes.push_back({"avx512", &testing::avx512_positions});
    return probes;
}

// The values where a remainder goes wrong first: each side of every multiple of the range
// near 0, 2^31 and 2^32, the ends of the 32-bit values, and random ones between.
std::vector<std::uint32_t> edge_values(std::uint32_t range, std::mt19937& random) {
    std::vector<std::uint32_t> x;
    const std::uint64_t r = range;
    for (std::uint64_t around :
         {std::uint64_t{0}, std::uint64_t{1} << 31, std::uint64_t{1} << 32}) {
        // Rounds down to a multiple of r: for r = 10 and 2^31 = 2147483648 this is 2147483640.
        const std::uint64_t multiple = around / r * r;
        for (std::uint64_t k = 0; k < 3; ++k) {
            for (std::uint64_t m : {multiple - k * r, multiple + k * r}) {
                for (std::int64_t d = -2; d <= 2; ++d) {
                    // The arithmetic wraps in 64 bits: from multiple 0 with r = 10, k = 1 and d =
                    // −2 the result is 2^64 − 12, which the check below drops like anything else
                    // past 32 bits.
                    const std::uint64_t v = m + static_cast<std::uint64_t>(d);
                    if (v <= 0xFFFF'FFFFu) x.push_back(static_cast<std::uint32_t>(v));
                }
            }
        }
    }
    for (std::uint32_t v : {0u, 1u, 0x7FFF'FFFFu, 0x8000'0000u, 0xFFFF'FFFEu, 0xFFFF'FFFFu}) {
        x.push_back(v);
    }
    for (int i = 0; i < 20'000; ++i) x.push_back(static_cast<std::uint32_t>(random()));
    return x;
}

// The lanes find positions by a quotient of their own, in one of two forms by the range (7,
// 575,757, 45,057,474, 2^31 − 1 and 2^32 − 2 take the rounded-down multiplier, the rest the
// rounded-up one, 1 a form of its own); on every range each value must land where the scalar
// generator puts it.
TEST(LanePositionTest, EveryValueLandsWhereFastPositionPutsIt) {
    const auto probes = runnable_probes();
    if (probes.empty()) GTEST_SKIP() << "this processor has no AVX2; only the scalar path runs";
    std::mt19937 random(31);
    const std::uint32_t ranges[] = {1,
                                    2,
                                    3,
                                    7,
                                    10,
                                    49,
                                    575'757,
                                    13'983'816,
                                    45'057'474,
                                    0x7FFF'FFFFu,
                                    0x8000'0000u,
                                    0x8000'0001u,
                                    0xC000'0001u,
                                    0xFFFF'FFFEu,
                                    0xFFFF'FFFFu};
    for (std::uint32_t range : ranges) {
        const std::uint64_t magic = ~std::uint64_t{0} / range + 1;
        const std::vector<std::uint32_t> x = edge_values(range, random);
        std::vector<std::uint32_t> got(x.size());
        for (const Probe& probe : probes) {
            probe.positions(range, x.data(), got.data(), x.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                ASSERT_EQ(got[i], fast_position(x[i], magic, range))
                    << probe.name << " range " << range << " value " << x[i];
            }
        }
    }
}

}  // namespace
}  // namespace ombrix::compute
