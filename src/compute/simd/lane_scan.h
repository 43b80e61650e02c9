#pragma once
// Scans several seeds side by side in vector lanes, giving each seed exactly the best offsets
// that scan_seed gives it. Free functions over their arguments; safe from any thread.

#include <cstdint>

#include "compute/method.h"
#include "compute/scan.h"
#include "compute/scan_params.h"

namespace ombrix::compute::simd {

enum class LanePath { scalar, avx2, avx512 };

inline constexpr unsigned kMostLanes = 16;

// One group of seeds, every seed over offsets first_offset … offsets − 1. `between` runs after
// every `slice` offsets but the last with the pairs scanned since its previous call, and stops
// the scan by returning false. A group taken up part way (first_offset above 0) gives each
// seed's generator ready for value number first_offset in `start`, and its bests so far.
struct SeedGroup {
    const ScanParams& params;
    const std::uint32_t* seeds;
    unsigned seed_count;  // 1 … the path's lane count
    std::uint64_t offsets;
    const double* thresholds;
    SeedBest* best;  // one per seed
    std::uint64_t slice;
    bool (*between)(void* context, std::uint64_t pairs);
    void* context;
    std::uint64_t first_offset = 0;
    const Xorwow* start = nullptr;  // one per seed; null: seeded afresh
};

// False when `between` stopped the scan.
using GroupScanner = bool (*)(const SeedGroup& group);

struct LaneScanner {
    LanePath path = LanePath::scalar;
    unsigned lanes = 1;
    GroupScanner scan = nullptr;  // null on the scalar path
};

// The widest path this processor runs for the method and job, or the scalar path when the
// lanes cannot reproduce the scalar scan for it (or `allow_vectors` is false).
LaneScanner choose_lane_scanner(Method method, const ScanParams& params, bool allow_vectors);

// The widest path this processor runs at all, whatever the method.
LanePath processor_lane_path();

// "scalar", "avx2" or "avx512".
const char* lane_path_name(LanePath path);

}  // namespace ombrix::compute::simd
