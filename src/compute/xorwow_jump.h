#pragma once
// The generator moved ahead by any number of values for the price of a few matrix products
// rather than one step per value, so that a seed scanned part way can be taken up where it
// stood: the five xorshift words change by a linear map over GF(2), whose powers of two are
// built once, and the Weyl counter by a multiple of its step. Immutable; safe from any thread.

#include <array>
#include <cstdint>

#include "compute/xorwow.h"

namespace ombrix::compute {

class XorwowJump {
  public:
    // The move over `steps` values (each `Xorwow::next` is one).
    explicit XorwowJump(std::uint64_t steps);

    // The generator after the steps, from where `from` stood.
    Xorwow apply(const Xorwow& from) const;

    // 160 rows of 160 bits: bit j of row i says whether input bit j flips output bit i.
    using Rows = std::array<std::array<std::uint64_t, 3>, 160>;

  private:
    Rows rows_;
    std::uint32_t weyl_;
};

// The generator of `seed` ready to yield value number `index` next.
Xorwow xorwow_at(std::uint32_t seed, std::uint64_t index);

}  // namespace ombrix::compute
