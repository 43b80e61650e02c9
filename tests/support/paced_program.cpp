// The finish_backend of the program's and ombrix-scan's test builds: with OMBRIX_TEST_PACING
// naming a pacing file, every search follows it; without, the backend is handed back as it is.

#include <cstdlib>

#include "entry/backend_finish.h"
#include "support/paced_backend.h"

namespace ombrix::cli {

std::unique_ptr<compute::Backend> finish_backend(std::unique_ptr<compute::Backend> backend) {
    const char* file = std::getenv("OMBRIX_TEST_PACING");
    if (file == nullptr || *file == '\0') return backend;
    return testing::paced(std::move(backend), std::make_shared<testing::PaceFile>(file));
}

}  // namespace ombrix::cli
