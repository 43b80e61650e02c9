/*
 * Chooses a scanner at run time: processor features set the widest path to try, and a null from
 * that path's factory moves on to the next narrower one.
 */
#include "compute/simd/lane_scan.h"

#include "compute/simd/targets.h"

namespace ombrix::compute::simd {

LanePath processor_lane_path() {
    __builtin_cpu_init();
    // The 16-lane code uses DQ, BW and VL instructions besides the foundation, so a processor
    // lacking any one drops to the AVX2 check.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) {
        return LanePath::avx512;
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return LanePath::avx2;
    return LanePath::scalar;
}

LaneScanner choose_lane_scanner(Method method, const ScanParams& params, bool allow_vectors) {
    if (!allow_vectors) return {};
    switch (processor_lane_path()) {
        case LanePath::avx512:
            if (GroupScanner scan = avx512_group_scanner(method, params)) {
                return {LanePath::avx512, 16, scan};
            }
            [[fallthrough]];
        case LanePath::avx2:
            if (GroupScanner scan = avx2_group_scanner(method, params)) {
                return {LanePath::avx2, 8, scan};
            }
            break;
        case LanePath::scalar:
            break;
    }
    // One lane and a null scan, so a caller must test scan before calling it.
    return {};
}

const char* lane_path_name(LanePath path) {
    switch (path) {
        case LanePath::avx512:
            return "avx512";
        case LanePath::avx2:
            return "avx2";
        case LanePath::scalar:
            break;
    }
    // Also reached by a value outside the enum, so the result is never null.
    return "scalar";
}

}  // namespace ombrix::compute::simd
