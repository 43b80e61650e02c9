// The last touches of the program's and ombrix-scan's test builds: with OMBRIX_TEST_PACING
// naming a pacing file, every search follows it and the program keeps its restore points at the
// file's interval; without, the backend and the interval are handed back as they are.

#include <cstdlib>

#include "entry/backend_finish.h"
#include "support/paced_backend.h"

namespace ombrix::cli {
namespace {

const char* pacing_file() {
    const char* file = std::getenv("OMBRIX_TEST_PACING");
    return file == nullptr || *file == '\0' ? nullptr : file;
}

}  // namespace

std::unique_ptr<compute::Backend> finish_backend(std::unique_ptr<compute::Backend> backend) {
    const char* file = pacing_file();
    if (file == nullptr) return backend;
    return testing::paced(std::move(backend), std::make_shared<testing::PaceFile>(file));
}

std::chrono::milliseconds finish_restore_interval(std::chrono::milliseconds interval) {
    const char* file = pacing_file();
    if (file == nullptr) return interval;
    return testing::read_restore_interval(file).value_or(interval);
}

}  // namespace ombrix::cli
