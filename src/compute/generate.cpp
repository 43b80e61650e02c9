#include "compute/generate.h"

#include <array>

namespace ombrix::compute {
namespace {

constexpr std::size_t kWords = 5;
constexpr std::size_t kBits = kWords * 32;
constexpr std::size_t kLevels = 64;

using State = std::array<std::uint32_t, kWords>;

// The xorshift part of one step; the Weyl counter is handled apart.
State shift_step(const State& s) {
    const std::uint32_t t = s[0] ^ (s[0] >> 2);
    return {s[1], s[2], s[3], s[4], (s[4] ^ (s[4] << 4)) ^ (t ^ (t << 1))};
}

// A 160 × 160 matrix over GF(2), stored as the images of the 160 unit vectors.
struct Matrix {
    std::array<State, kBits> image;

    // Branch-free: the bits of x are random, so a test per bit would mispredict half the time.
    State apply(const State& x) const {
        State out{};
        for (std::size_t bit = 0; bit < kBits; ++bit) {
            const std::uint32_t mask = 0u - ((x[bit / 32] >> (bit % 32)) & 1u);
            const State& column = image[bit];
            for (std::size_t w = 0; w < kWords; ++w) out[w] ^= column[w] & mask;
        }
        return out;
    }
};

// The step raised to 2^0 … 2^63, squared once from the step itself.
class JumpTable {
  public:
    JumpTable() {
        Matrix step;
        for (std::size_t bit = 0; bit < kBits; ++bit) {
            State unit{};
            unit[bit / 32] = 1u << (bit % 32);
            step.image[bit] = shift_step(unit);
        }
        powers_[0] = step;
        for (std::size_t level = 1; level < kLevels; ++level) {
            const Matrix& half = powers_[level - 1];
            for (std::size_t bit = 0; bit < kBits; ++bit) {
                powers_[level].image[bit] = half.apply(half.image[bit]);
            }
        }
    }

    State jump(State x, std::uint64_t steps) const {
        for (std::size_t level = 0; steps != 0; ++level, steps >>= 1) {
            if (steps & 1u) x = powers_[level].apply(x);
        }
        return x;
    }

  private:
    std::array<Matrix, kLevels> powers_;
};

const JumpTable& jump_table() {
    static const JumpTable table;
    return table;
}

}  // namespace

Xorwow skip_ahead(Xorwow state, std::uint64_t steps) {
    if (steps == 0) return state;
    const State jumped =
        jump_table().jump({state.v[0], state.v[1], state.v[2], state.v[3], state.v[4]}, steps);
    for (std::size_t w = 0; w < kWords; ++w) state.v[w] = jumped[w];
    state.d += static_cast<std::uint32_t>(steps) * Xorwow::kWeylStep;
    return state;
}

void generate_values(std::uint32_t seed, std::uint64_t offset, std::uint32_t range,
                     std::uint32_t count, std::vector<std::uint32_t>& out) {
    Xorwow rng = skip_ahead(Xorwow::seeded(seed), offset);
    out.reserve(out.size() + count);
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(rng.next() % range + 1);
}

}  // namespace ombrix::compute
