/*
 * Runs the shared ceiling scan with 16 lanes, one seed in each lane.
 */
#include "ceiling_impl.h"

namespace ombrix::bench {

std::uint32_t avx512_ceiling_scan(const compute::ScanParams& p, std::uint32_t first,
                                  std::uint32_t offsets) {
    return ceiling_scan<16>(p, first, offsets);
}

}  // namespace ombrix::bench
