#pragma once
// A seed's generated values from any offset on. Pure; safe from any thread.

#include <cstdint>
#include <vector>

#include "compute/xorwow.h"

namespace ombrix::compute {

// The generator as it stands after `steps` outputs, reached in O(log steps) matrix products
// instead of stepping; identical to calling next() `steps` times.
Xorwow skip_ahead(Xorwow state, std::uint64_t steps);

// Appends the seed's values number offset … offset + count − 1, as positions 1 … range.
void generate_values(std::uint32_t seed, std::uint64_t offset, std::uint32_t range,
                     std::uint32_t count, std::vector<std::uint32_t>& out);

}  // namespace ombrix::compute
