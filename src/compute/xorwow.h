#pragma once
// The XORWOW generator, seeded as cuRAND seeds a 64-bit seed with a zero upper half. A plain
// 24-byte value; the step is shared bit for bit by the processor and the GPU kernels.

#include <array>
#include <cstdint>

#include "compute/host_device.h"

namespace ombrix::compute {

struct Xorwow {
    std::uint32_t v[5];
    std::uint32_t d;

    static constexpr std::uint32_t kWeylStep = 362437;

    OMBRIX_HD static OMBRIX_ALWAYS_INLINE Xorwow seeded(std::uint32_t seed) {
        const std::uint32_t t0 = (seed ^ 0xAAD26B49u) * 1099087573u;
        return Xorwow{{t0 + 123456789u, t0 ^ 362436069u, 0xF8A42704u, 0xDCD8F87Cu, t0 + 5783321u},
                      t0 + 0xD9F6DC18u};
    }

    OMBRIX_HD OMBRIX_ALWAYS_INLINE std::uint32_t next() {
        const std::uint32_t t = v[0] ^ (v[0] >> 2);
        v[0] = v[1];
        v[1] = v[2];
        v[2] = v[3];
        v[3] = v[4];
        v[4] = (v[4] ^ (v[4] << 4)) ^ (t ^ (t << 1));
        d += kWeylStep;
        return v[4] + d;
    }
};

// The positions that the seed test's fixed inputs (kSeedTestSeed, kSeedTestOffset,
// kSeedTestRange) give; a device whose generator build disagrees is not used.
inline constexpr std::uint32_t kSeedTestSeed = 12345;
inline constexpr std::uint64_t kSeedTestOffset = 0;
inline constexpr std::uint32_t kSeedTestRange = 1'000'000;
inline constexpr std::array<std::uint32_t, 10> kSeedTestExpected = {
    759347, 376616, 293410, 449580, 367604, 543549, 436450, 41199, 495984, 157467};

}  // namespace ombrix::compute
