#pragma once
// The lane scanners of each instruction set; call one only on a processor that has it.

#include "compute/simd/lane_scan.h"

namespace ombrix::compute::simd {

// Null when the method or job stays on the scalar path.
GroupScanner avx2_group_scanner(Method method, const ScanParams& params);
GroupScanner avx512_group_scanner(Method method, const ScanParams& params);

}  // namespace ombrix::compute::simd
