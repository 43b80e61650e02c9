#include "search_devices.h"

#include <cstdlib>
#include <stdexcept>

#include "entry/backend_finish.h"

namespace ombrix::scan_tool {

SearchDevices::SearchDevices(bool like_app, unsigned threads) {
    if (like_app) {
        choice_ = cli::choose_backend(std::getenv("OMBRIX_FORCE_CPU"));
        backend_ = choice_.backend();
        devices_ = choice_.usable_devices;
    } else {
        own_processor_ = cli::finish_backend(compute::make_cpu_backend(threads));
        backend_ = own_processor_.get();
        for (const compute::DeviceInfo& device : own_processor_->detect_and_test()) {
            if (device.compatible) devices_.push_back(device);
        }
    }
    if (backend_ == nullptr || devices_.empty()) {
        throw std::runtime_error("no device passed its seed test: nothing can search here");
    }
}

}  // namespace ombrix::scan_tool
