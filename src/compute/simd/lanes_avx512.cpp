// The lane scanner built for AVX-512: sixteen seeds per vector.

#include "compute/simd/lanes.h"
#include "compute/simd/targets.h"

namespace ombrix::compute::simd {

GroupScanner avx512_group_scanner(Method method, const ScanParams& params) {
    return group_scanner<16>(method, params);
}

}  // namespace ombrix::compute::simd
