#pragma once
// The last touch on every backend the program and ombrix-scan search with. The program and the
// tool link the plain form, which hands the backend back as it is; their test builds
// (ombrix-paced, ombrix-scan-paced) link a form of their own that lets a test pace the search,
// so nothing of it is in what a user runs.

#include <memory>

#include "compute/backend.h"

namespace ombrix::cli {

std::unique_ptr<compute::Backend> finish_backend(std::unique_ptr<compute::Backend> backend);

}  // namespace ombrix::cli
