#pragma once
// The lane code built for each instruction set, reached from tests built without it; call one
// only on a processor that has its instructions.

#include <cstddef>
#include <cstdint>

namespace ombrix::compute::testing {

// out[i] = the position the lanes give value x[i] in 1 … range.
void avx2_positions(std::uint32_t range, const std::uint32_t* x, std::uint32_t* out,
                    std::size_t count);
void avx512_positions(std::uint32_t range, const std::uint32_t* x, std::uint32_t* out,
                      std::size_t count);

}  // namespace ombrix::compute::testing
