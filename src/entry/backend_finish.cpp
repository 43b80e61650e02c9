#include "entry/backend_finish.h"

namespace ombrix::cli {

// Weak, so that a test build's own definition, linked as an object file, takes its place.
__attribute__((weak)) std::unique_ptr<compute::Backend> finish_backend(
    std::unique_ptr<compute::Backend> backend) {
    return backend;
}

}  // namespace ombrix::cli
