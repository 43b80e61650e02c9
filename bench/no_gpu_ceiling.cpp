// The ceiling kernel of a build made without the CUDA toolkit: there is none to time.

#include <stdexcept>

#include "gpu_ceiling.h"

namespace ombrix::bench {

double gpu_ceiling_rate(int, double) { throw std::runtime_error("this build has no CUDA support"); }

}  // namespace ombrix::bench
