/*
 * Instantiates the ceiling scan and the generation of ceiling_impl.h for 8 lanes, so each call
 * covers seeds first to first + 7.
 */
#include "ceiling_impl.h"

namespace ombrix::bench {

std::uint32_t avx2_ceiling_scan(const compute::ScanParams& p, std::uint32_t first,
                                std::uint32_t count) {
    return ceiling_scan<8>(p, first, count);
}

std::uint32_t avx2_generation(const compute::ScanParams& p, std::uint32_t first,
                              std::uint32_t count) {
    return generation<8>(p, first, count);
}

}  // namespace ombrix::bench
