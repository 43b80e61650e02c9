#pragma once
// The ceiling scan built for each instruction set; call one only on a processor that has it.
// Each scans `offsets` offsets of the seeds first … first + lanes − 1 against the job's first
// 10 drawings and answers something of the seeds' best, so that no work can be left out.

#include <cstdint>

#include "compute/scan_params.h"

namespace ombrix::bench {

inline constexpr std::uint32_t kCeilingDrawings = 10;

std::uint32_t avx2_ceiling_scan(const compute::ScanParams& p, std::uint32_t first,
                                std::uint32_t offsets);
std::uint32_t avx512_ceiling_scan(const compute::ScanParams& p, std::uint32_t first,
                                  std::uint32_t offsets);

}  // namespace ombrix::bench
