// The generator's jump ahead against stepping it one value at a time: every bit of the state,
// at the small counts the first windows need and around the powers of two the map is built
// from; and as deep as a job's offsets go, against jumps that stepping has checked.

#include "compute/xorwow_jump.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ombrix::compute {
namespace {

void expect_same(const Xorwow& got, const Xorwow& want, std::uint64_t steps) {
    for (unsigned w = 0; w < 5; ++w) EXPECT_EQ(got.v[w], want.v[w]) << steps << " steps, word " << w;
    EXPECT_EQ(got.d, want.d) << steps << " steps";
}

TEST(XorwowJumpTest, LandsWhereSteppingLands) {
    std::vector<std::uint64_t> counts;
    for (std::uint64_t n = 0; n <= 70; ++n) counts.push_back(n);
    for (unsigned k = 7; k <= 20; ++k) {
        for (const std::int64_t around : {-1, 0, 1}) {
            counts.push_back(static_cast<std::uint64_t>((std::int64_t{1} << k) + around));
        }
    }
    std::mt19937 random(5);
    for (const std::uint32_t seed : {0u, 1u, 12'345u, 4'294'967'295u, static_cast<std::uint32_t>(random())}) {
        Xorwow stepped = Xorwow::seeded(seed);
        std::uint64_t at = 0;
        for (const std::uint64_t steps : counts) {
            for (; at < steps; ++at) stepped.next();
            expect_same(xorwow_at(seed, steps), stepped, steps);
        }
    }
}

// The deepest value a job draws, 100,000,063, is 95 moves of 2^20 and one of 385,343.
TEST(XorwowJumpTest, ReachesTheDeepestValueAJobDraws) {
    const XorwowJump mega(1u << 20);
    const XorwowJump rest(385'343);
    for (const std::uint32_t seed : {0u, 987'654'321u}) {
        Xorwow moved = Xorwow::seeded(seed);
        for (int i = 0; i < 95; ++i) moved = mega.apply(moved);
        expect_same(xorwow_at(seed, 100'000'063), rest.apply(moved), 100'000'063);
    }
}

// The same move applied to many generators, as a GPU's chunk is taken up, and applied twice.
TEST(XorwowJumpTest, OneMoveServesManyGeneratorsAndAddsUp) {
    const XorwowJump jump(1'000'003);
    const XorwowJump twice(2'000'006);
    for (std::uint32_t seed = 40; seed < 48; ++seed) {
        expect_same(jump.apply(Xorwow::seeded(seed)), xorwow_at(seed, 1'000'003), 1'000'003);
        expect_same(jump.apply(jump.apply(Xorwow::seeded(seed))), twice.apply(Xorwow::seeded(seed)),
                    2'000'006);
    }
}

}  // namespace
}  // namespace ombrix::compute
