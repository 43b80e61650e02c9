#pragma once
// The backend a scan runs on, with the devices a submission names: every usable GPU or else
// every processor thread, chosen as the app chooses (OMBRIX_FORCE_CPU honoured), or the
// processor on a given number of threads.

#include <memory>
#include <vector>

#include "compute/backend.h"
#include "compute/device_info.h"
#include "entry/backend_choice.h"

namespace ombrix::scan_tool {

class SearchDevices {
  public:
    // `like_app`: as the app chooses; otherwise the processor on `threads` threads (0: every
    // hardware thread). Throws std::runtime_error when no device passed its seed test.
    SearchDevices(bool like_app, unsigned threads);

    compute::Backend& backend() const { return *backend_; }
    const std::vector<compute::DeviceInfo>& devices() const { return devices_; }

  private:
    cli::BackendChoice choice_;
    std::unique_ptr<compute::Backend> own_processor_;
    compute::Backend* backend_ = nullptr;
    std::vector<compute::DeviceInfo> devices_;
};

}  // namespace ombrix::scan_tool
