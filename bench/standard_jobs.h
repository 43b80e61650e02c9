#pragma once
// The fixed jobs every benchmark measures: a 6-of-49-sized range (13,983,816 positions),
// offsets up to 999,999, and 10 drawings (31 for the methods that need long runs).

#include <cstdint>

#include "compute/job_spec.h"

namespace ombrix::bench {

inline constexpr std::uint32_t kStandardRange = 13'983'816;
inline constexpr std::uint32_t kStandardMaxOffset = 999'999;

inline compute::JobSpec standard_job(compute::Method method, std::uint32_t seed_start,
                                     std::uint32_t seed_end) {
    const bool long_run = method == compute::Method::sliding_window_mae ||
                          method == compute::Method::multi_window_consensus;
    compute::JobSpec spec;
    spec.method = method;
    spec.seed_start = seed_start;
    spec.seed_end = seed_end;
    spec.max_offset = kStandardMaxOffset;
    spec.range = kStandardRange;
    spec.keep = 1000;
    for (std::uint32_t i = 0; i < (long_run ? 31u : 10u); ++i) {
        spec.drawings.push_back((i + 1) * 2654435761u % kStandardRange + 1);
    }
    return spec;
}

}  // namespace ombrix::bench
