#include "ui/environment.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ombrix::ui {
namespace {

constexpr const char* kDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

bool nvidia_driver_present() {
    std::error_code error;
    return std::filesystem::exists("/proc/driver/nvidia/version", error);
}

bool render_device_present() {
    std::error_code error;
    return std::filesystem::exists("/dev/dri", error);
}

// Without a render device (a virtual or remote X server) WebKitGTK's accelerated paths show
// an empty window; software rendering needs both of its switches.
void prefer_software_rendering() {
    if (render_device_present()) return;
    if (std::getenv(kDmabufVariable) != nullptr || std::getenv(kCompositingVariable) != nullptr) {
        return;
    }
    setenv(kDmabufVariable, "1", 0);
    setenv(kCompositingVariable, "1", 0);
    spdlog::info("No graphics render device: the app window draws in software ({}=1, {}=1)",
                 kDmabufVariable, kCompositingVariable);
}

}  // namespace

bool disable_dmabuf_renderer(bool nvidia_driver, bool already_set) {
    return nvidia_driver && !already_set;
}

void prepare_window_environment() {
    // WebKitGTK's DMA-BUF renderer shows a blank window on NVIDIA's proprietary driver.
    const bool already_set = std::getenv(kDmabufVariable) != nullptr;
    if (disable_dmabuf_renderer(nvidia_driver_present(), already_set)) {
        setenv(kDmabufVariable, "1", 0);
        spdlog::info("NVIDIA driver found: WebKitGTK's DMA-BUF renderer is turned off ({}=1)",
                     kDmabufVariable);
    }
    prefer_software_rendering();
}

}  // namespace ombrix::ui
