// The CUDA backend of a build made without the CUDA toolkit: it names itself and refuses.

#include <stdexcept>

#include "compute/cuda/cuda_backend.h"

namespace ombrix::compute {
namespace {

class NoCudaBackend final : public Backend {
  public:
    std::string description() const override { return "CUDA (not in this build)"; }

    std::vector<DeviceInfo> detect_and_test() override {
        throw std::runtime_error("this build has no CUDA support");
    }

    using Backend::search;
    SearchResult search(const JobSpec& spec, SearchLedger&, const ProgressCallback&) override {
        validate(spec);
        throw std::runtime_error("no compatible CUDA device available");
    }
};

}  // namespace

std::unique_ptr<Backend> make_cuda_backend() { return std::make_unique<NoCudaBackend>(); }

}  // namespace ombrix::compute
