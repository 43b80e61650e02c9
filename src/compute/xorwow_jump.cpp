#include "compute/xorwow_jump.h"

#include <bit>

namespace ombrix::compute {
namespace {

using Rows = XorwowJump::Rows;
using Bits = std::array<std::uint64_t, 3>;  // the five words, word w at bits 32w … 32w + 31

constexpr unsigned kBits = 160;
constexpr unsigned kPowers = 64;

Bits bits_of(const Xorwow& x) {
    Bits bits{};
    for (unsigned w = 0; w < 5; ++w) bits[w / 2] |= std::uint64_t{x.v[w]} << (32 * (w % 2));
    return bits;
}

Xorwow words_of(const Bits& bits, std::uint32_t d) {
    Xorwow x{};
    for (unsigned w = 0; w < 5; ++w) {
        x.v[w] = static_cast<std::uint32_t>(bits[w / 2] >> (32 * (w % 2)));
    }
    x.d = d;
    return x;
}

bool bit(const Bits& bits, unsigned i) { return ((bits[i / 64] >> (i % 64)) & 1u) != 0; }

Bits times(const Rows& rows, const Bits& in) {
    Bits out{};
    for (unsigned i = 0; i < kBits; ++i) {
        const int parity = std::popcount(rows[i][0] & in[0]) + std::popcount(rows[i][1] & in[1]) +
                           std::popcount(rows[i][2] & in[2]);
        out[i / 64] |= std::uint64_t(parity & 1) << (i % 64);
    }
    return out;
}

// a · b: row i of the product is the sum of the rows of b that row i of a picks.
Rows times(const Rows& a, const Rows& b) {
    Rows out{};
    for (unsigned i = 0; i < kBits; ++i) {
        for (unsigned j = 0; j < kBits; ++j) {
            if (!bit(a[i], j)) continue;
            for (unsigned k = 0; k < 3; ++k) out[i][k] ^= b[j][k];
        }
    }
    return out;
}

Rows identity() {
    Rows rows{};
    for (unsigned i = 0; i < kBits; ++i) rows[i][i / 64] |= std::uint64_t{1} << (i % 64);
    return rows;
}

// One step of the xorshift words, column by column: the step of each single input bit.
Rows one_step() {
    Rows rows{};
    for (unsigned j = 0; j < kBits; ++j) {
        Bits in{};
        in[j / 64] = std::uint64_t{1} << (j % 64);
        Xorwow x = words_of(in, 0);
        x.next();
        const Bits column = bits_of(x);
        for (unsigned i = 0; i < kBits; ++i) {
            if (bit(column, i)) rows[i][j / 64] |= std::uint64_t{1} << (j % 64);
        }
    }
    return rows;
}

// The map of 2^k steps for every k, built once on first use.
const std::array<Rows, kPowers>& powers() {
    static const std::array<Rows, kPowers> built = [] {
        std::array<Rows, kPowers> all{};
        all[0] = one_step();
        for (unsigned k = 1; k < kPowers; ++k) all[k] = times(all[k - 1], all[k - 1]);
        return all;
    }();
    return built;
}

}  // namespace

XorwowJump::XorwowJump(std::uint64_t steps)
    : rows_(identity()), weyl_(static_cast<std::uint32_t>(steps * Xorwow::kWeylStep)) {
    // Powers of one map commute, so the order they are taken in does not matter.
    for (unsigned k = 0; k < kPowers; ++k) {
        if ((steps >> k) & 1u) rows_ = times(powers()[k], rows_);
    }
}

Xorwow XorwowJump::apply(const Xorwow& from) const {
    return words_of(times(rows_, bits_of(from)), from.d + weyl_);
}

Xorwow xorwow_at(std::uint32_t seed, std::uint64_t index) {
    return XorwowJump(index).apply(Xorwow::seeded(seed));
}

}  // namespace ombrix::compute
