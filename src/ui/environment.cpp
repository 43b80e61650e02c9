#include "ui/environment.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ombrix::ui {
namespace {

constexpr const char* kDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

bool nvidia_driver_present() {
    std::error_code error;
    return std::filesystem::exists("/proc/driver/nvidia/version", error);
}

}  // namespace

bool disable_dmabuf_renderer(bool nvidia_driver, bool already_set) {
    return nvidia_driver && !already_set;
}

void prepare_window_environment() {
    // WebKitGTK's DMA-BUF renderer shows a blank window on NVIDIA's proprietary driver.
    const bool already_set = std::getenv(kDmabufVariable) != nullptr;
    if (!disable_dmabuf_renderer(nvidia_driver_present(), already_set)) return;
    setenv(kDmabufVariable, "1", 0);
    spdlog::info("NVIDIA driver found: WebKitGTK's DMA-BUF renderer is turned off ({}=1)",
                 kDmabufVariable);
}

}  // namespace ombrix::ui
