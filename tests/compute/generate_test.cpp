/*
 * Checks the random value stream against known numbers and against itself. Jumping to an offset
 * must give the same generator state as stepping there one value at a time, and a stream begun
 * later must equal the tail of one begun earlier. The multiplication that replaces the division by
 * the range is compared with the plain remainder.
 */
#include "compute/generate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "compute/scan_params.h"

namespace ombrix::compute {
namespace {

std::vector<std::uint32_t> values(std::uint32_t seed, std::uint64_t offset, std::uint32_t range,
                                  std::uint32_t count) {
    std::vector<std::uint32_t> out;
    generate_values(seed, offset, range, count, out);
    return out;
}

TEST(GenerateTest, KnownStreams) {
    struct Case {
        std::uint32_t seed;
        std::uint64_t offset;
        std::uint32_t range;
        std::vector<std::uint32_t> expected;
    };
    // The row with offset 3 is the first row without its leading 7, 4, 10. A range of 1 leaves 1
    // as the only possible value, whatever the seed.
    const Case cases[] = {
        {0, 0, 10, {7, 4, 10, 10, 10, 2, 4, 8, 2, 2, 8, 2}},
        {1, 0, 10, {7, 10, 4, 4, 8, 1, 4, 3, 2, 2, 7, 8}},
        {2, 0, 10, {10, 3, 5, 9, 6, 3, 5, 9, 9, 5, 6, 6}},
        {0, 0, 100, {47, 94, 90, 90, 20, 32, 4, 18}},
        {0, 3, 10, {10, 10, 2, 4, 8, 2, 2, 8, 2}},
        {0xFFFFFFFFu, 0, 1, {1, 1, 1, 1}},
        {kSeedTestSeed,
         kSeedTestOffset,
         kSeedTestRange,
         {kSeedTestExpected.begin(), kSeedTestExpected.end()}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(values(c.seed, c.offset, c.range, static_cast<std::uint32_t>(c.expected.size())),
                  c.expected)
            << "seed " << c.seed << " offset " << c.offset;
    }
}

TEST(GenerateTest, AppendsToWhatIsThere) {
    std::vector<std::uint32_t> out{99};
    generate_values(0, 0, 10, 2, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{99, 7, 4}));
}

// One walk of the stream to 100,000,000 checked at sorted random offsets along the way.
TEST(GenerateTest, JumpingAheadMatchesSteppingUpToTheLargestOffset) {
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> offsets{0, 1, 2, 63, 64, 65, 1'000'000, 100'000'000};
    for (int i = 0; i < 12; ++i) offsets.push_back(random() % 100'000'001);
    // The walk below only moves forward, so the offsets must be in ascending order.
    std::sort(offsets.begin(), offsets.end());
    const std::uint32_t seed = 0x9E3779B9u;
    Xorwow stepped = Xorwow::seeded(seed);
    std::uint64_t position = 0;
    for (std::uint64_t offset : offsets) {
        for (; position < offset; ++position) stepped.next();
        const Xorwow jumped = skip_ahead(Xorwow::seeded(seed), offset);
        for (int w = 0; w < 5; ++w) ASSERT_EQ(jumped.v[w], stepped.v[w]) << offset;
        ASSERT_EQ(jumped.d, stepped.d) << offset;
        // Drawn from a copy, because taking a value from stepped would put it one ahead of
        // position.
        Xorwow copy = stepped;
        ASSERT_EQ(values(seed, offset, 1000, 1).front(), copy.next() % 1000 + 1);
    }
}

TEST(GenerateTest, LaterOffsetsAreTheTailOfEarlierOnes) {
    const auto all = values(77, 0, 49, 40);
    // An offset of 39 leaves just the last of the 40 values.
    for (std::uint32_t k : {1u, 13u, 39u}) {
        EXPECT_EQ(values(77, k, 49, 40 - k),
                  std::vector<std::uint32_t>(all.begin() + k, all.end()));
    }
}

TEST(GenerateTest, FastRemainderEqualsTheDivision) {
    std::mt19937 random(11);
    const std::uint32_t ranges[] = {1,    2,          3,           7,           10,         49,
                                    1000, 13'983'816, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (std::uint32_t range : ranges) {
        // This is 2^64 / range rounded up: 1844674407370955162 for a range of 10. For a range of 1
        // the sum wraps to 0, and fast_position must still give 1.
        const std::uint64_t magic = ~std::uint64_t{0} / range + 1;
        // The ends of the 32-bit span and the values on either side of a wrap, where a rounding
        // error would show first.
        for (std::uint32_t x : {0u, 1u, range - 1, range, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
            ASSERT_EQ(fast_position(x, magic, range), x % range + 1) << x << " " << range;
        }
        for (int i = 0; i < 2000; ++i) {
            const auto x = static_cast<std::uint32_t>(random());
            ASSERT_EQ(fast_position(x, magic, range), x % range + 1) << x << " " << range;
        }
    }
}

}  // namespace
}  // namespace ombrix::compute
