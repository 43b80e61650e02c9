#include "entry/backend_choice.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <string>
#include <string_view>

#include "entry/backend_finish.h"
#include "protocol/device_messages.h"

namespace ombrix::cli {

// The pointer stays owned by this object and is valid only as long as it lives.
compute::Backend* BackendChoice::backend() const {
    if (usable_devices.empty()) return nullptr;
    return cpu ? cpu.get() : cuda.get();
}

// The comparison is with the exact text, so "00" and "false" both force the processor.
bool force_cpu(const char* value) {
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

namespace {

// The log writes a line break as an escape, so each line of the description is logged alone.
void log_device(const compute::DeviceInfo& device) {
    const std::string text = protocol::describe_device(device);
    std::string_view rest = text;
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        spdlog::info("{}", rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    spdlog::info("{}", rest);
}

void test_gpus(BackendChoice& choice) {
    try {
        choice.all_devices = choice.cuda->detect_and_test();
    } catch (const compute::DriverTooOld& error) {
        spdlog::warn("CUDA is not available: {}", error.what());
        choice.gpu_problem = error.what();
        return;
    } catch (const std::exception& error) {
        spdlog::info("CUDA is not available: {}", error.what());
        return;
    }
    spdlog::info("Number of CUDA-compatible devices: {}", choice.all_devices.size());
    for (const compute::DeviceInfo& device : choice.all_devices) {
        log_device(device);
        if (device.compatible) {
            spdlog::info("Seed test passed for device {}", device.index);
            choice.usable_devices.push_back(device);
        } else {
            spdlog::warn("Device {} ({}) is incompatible and will not be used: {}", device.index,
                         device.name, device.status);
        }
    }
}

void fall_back_to_processor(BackendChoice& choice, const BackendMakers& makers) {
    spdlog::warn(
        "No compatible NVIDIA GPU was found on this system. Ombrix will run on the processor, "
        "which is much slower.");
    choice.cpu = finish_backend(makers.cpu());
    choice.backend_name = choice.cpu->description();
    for (compute::DeviceInfo device : choice.cpu->detect_and_test()) {
        // The processor follows the GPUs that were listed.
        device.index = static_cast<int>(choice.all_devices.size());
        log_device(device);
        if (device.compatible) {
            choice.usable_devices.push_back(device);
        } else {
            spdlog::error("The processor failed its seed test: no job can run");
        }
        choice.all_devices.push_back(std::move(device));
    }
}

}  // namespace

BackendChoice choose_backend(const char* force_cpu_value, const BackendMakers& makers) {
    BackendChoice choice;
    choice.cuda = finish_backend(makers.cuda());
    spdlog::info("{}", choice.cuda->description());
    if (force_cpu(force_cpu_value)) {
        spdlog::info("OMBRIX_FORCE_CPU is set: the CUDA devices are left alone");
    } else {
        test_gpus(choice);
    }
    choice.backend_name = choice.cuda->description();
    if (choice.usable_devices.empty()) {
        fall_back_to_processor(choice, makers);
    } else {
        choice.monitor = makers.monitor();
    }
    return choice;
}

}  // namespace ombrix::cli
