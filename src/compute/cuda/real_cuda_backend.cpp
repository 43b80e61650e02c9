// The program's CUDA backend in a build with the CUDA toolkit: the backend on the real runtime.

#include "compute/cuda/cuda_backend.h"

namespace ombrix::compute {

std::unique_ptr<Backend> make_cuda_backend() { return make_cuda_backend(make_cuda_runtime()); }

}  // namespace ombrix::compute

#if defined(__SANITIZE_ADDRESS__)
// Some runtimes (CUDA 11.8's) unload the driver library when it finds no GPU, leaving the
// driver's own allocations unreachable: a leak report this program can do nothing about. The
// pattern matches only stacks that pass through the runtime.
extern "C" const char* __lsan_default_suppressions() { return "leak:__cudart\n"; }
#endif
