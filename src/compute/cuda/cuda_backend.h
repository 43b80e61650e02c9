#pragma once
// The CUDA backend: every GPU that passes its seed test works on each search, claiming chunks
// of seeds from a shared counter. Owned through the unique pointer its factory returns.

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "compute/backend.h"
#include "compute/cuda/runtime.h"

namespace ombrix::compute {

// detect_and_test's error when the installed NVIDIA driver is older than this build's runtime:
// its text says which driver the build needs, for the console and the page.
class DriverTooOld : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The sizes a worker's device buffers and launches are built around.
struct CudaLimits {
    std::uint32_t candidate_capacity = 1'048'576;  // entries of the candidate buffer
    std::uint32_t max_threads = 262'144;           // threads of one launch; entries of states
    // Values per thread of a search's first launch for the cheapest methods; the others start
    // lower by their cost.
    std::uint64_t first_budget = 4'096;
};

// On the CUDA runtime the program was built with. Without one, detect_and_test throws
// "this build has no CUDA support". Touches no GPU.
std::unique_ptr<Backend> make_cuda_backend();

// On the given runtime (the real one or an emulated device).
std::unique_ptr<Backend> make_cuda_backend(std::shared_ptr<CudaRuntime> runtime,
                                           CudaLimits limits = {});

// The next budget of values per thread, aimed at a 0.2 s launch from one that took `seconds`:
// at most fourfold up or down, always within 1,024 to 16,777,216.
std::uint64_t adapt_budget(std::uint64_t budget, double seconds);

// The threads of a full launch: whole waves of the kernel's resident blocks on every
// multiprocessor, as many as `most` allows, so that no multiprocessor idles through a last
// partial wave; `most` itself where one wave is larger.
std::uint64_t launch_threads(const ScanGeometry& geometry, int multiprocessors,
                             std::uint32_t most);

}  // namespace ombrix::compute
