// The program's CUDA backend in a build with the CUDA toolkit: the backend on the real runtime.

#include "compute/cuda/cuda_backend.h"

namespace ombrix::compute {

std::unique_ptr<Backend> make_cuda_backend() { return make_cuda_backend(make_cuda_runtime()); }

}  // namespace ombrix::compute
