#pragma once
// The last touches on how the program and ombrix-scan search: the backend they search with and
// the program's restore-point interval. The program and the tool link the plain forms, which
// hand both back as they are; their test builds (ombrix-paced, ombrix-scan-paced) link forms of
// their own that let a test pace the search and keep restore points often, so nothing of it is
// in what a user runs.

#include <chrono>
#include <memory>

#include "compute/backend.h"

namespace ombrix::cli {

std::unique_ptr<compute::Backend> finish_backend(std::unique_ptr<compute::Backend> backend);

std::chrono::milliseconds finish_restore_interval(std::chrono::milliseconds interval);

}  // namespace ombrix::cli
