#include "entry/backend_finish.h"

namespace ombrix::cli {

// Weak, so that a test build's own definitions, linked as an object file, take their place.
__attribute__((weak)) std::unique_ptr<compute::Backend> finish_backend(
    std::unique_ptr<compute::Backend> backend) {
    return backend;
}

__attribute__((weak)) std::chrono::milliseconds finish_restore_interval(
    std::chrono::milliseconds interval) {
    return interval;
}

}  // namespace ombrix::cli
