#pragma once
// The two yardsticks built for each instruction set; call one only on a processor that has
// it. Each covers the seeds first … first + lanes − 1 and answers something of all it found, so
// that no work can be left out: the ceiling scans `count` offsets against the job's first 10
// drawings, the generation takes `count` values of each seed.

#include <cstdint>

#include "compute/scan_params.h"

namespace ombrix::bench {

inline constexpr std::uint32_t kCeilingDrawings = 10;

std::uint32_t avx2_ceiling_scan(const compute::ScanParams& p, std::uint32_t first,
                                std::uint32_t count);
std::uint32_t avx512_ceiling_scan(const compute::ScanParams& p, std::uint32_t first,
                                  std::uint32_t count);
std::uint32_t avx2_generation(const compute::ScanParams& p, std::uint32_t first,
                              std::uint32_t count);
std::uint32_t avx512_generation(const compute::ScanParams& p, std::uint32_t first,
                                std::uint32_t count);

}  // namespace ombrix::bench
