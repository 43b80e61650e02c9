// The lane scanner built for AVX2: eight seeds per vector.

#include "compute/simd/lanes.h"
#include "compute/simd/targets.h"

namespace ombrix::compute::simd {

GroupScanner avx2_group_scanner(Method method, const ScanParams& params) {
    return group_scanner<8>(method, params);
}

}  // namespace ombrix::compute::simd
