// The GPU monitor and its binding to the NVIDIA management library, loaded at run time.

#include "compute/cuda/gpu_monitor.h"

#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <map>
#include <mutex>
#include <utility>

namespace ombrix::compute {
namespace {

// Both queries run through one routine that differs only in the call it is given, so they share
// the handle cache and the lock.
class Monitor final : public GpuMonitor {
  public:
    explicit Monitor(NvmlCalls calls) : calls_(std::move(calls)) {}

    std::vector<std::optional<int>> sample(const std::vector<DeviceInfo>& devices) override {
        return read(devices, calls_.utilization);
    }

    std::vector<std::optional<int>> temperatures(const std::vector<DeviceInfo>& devices) override {
        return read(devices, calls_.temperature);
    }

  private:
    using Reading = std::function<std::optional<int>(void*)>;

    // The result starts with one empty entry per device and is filled by index, so a skipped
    // device keeps its place and later ones do not shift.
    std::vector<std::optional<int>> read(const std::vector<DeviceInfo>& devices,
                                         const Reading& reading) {
        // Held through the driver calls as well as the map access, so readings from several
        // threads run one after another.
        std::lock_guard lock(mutex_);
        std::vector<std::optional<int>> result(devices.size());
        // Calling an empty std::function would throw; leaving here gives a monitor without calls a
        // full-length result of unknowns.
        if (!calls_.handle_for || !reading) return result;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const std::string& bus_id = devices[i].pci_bus_id;
            // Devices without a bus id must not reach the map, where they would all share one
            // entry.
            if (bus_id.empty()) continue;
            auto found = handles_.find(bus_id);
            if (found == handles_.end()) {
                // A null handle is stored too, so an unknown device is asked for once and stays
                // unknown for this monitor's lifetime. Keying by bus id rather than index keeps
                // handles right when the device list changes order.
                found = handles_.emplace(bus_id, calls_.handle_for(bus_id)).first;
            }
            if (found->second != nullptr) result[i] = reading(found->second);
        }
        return result;
    }

    NvmlCalls calls_;
    std::mutex mutex_;
    std::map<std::string, void*> handles_;  // null: NVML does not know the device
};

// The library's own types, as far as the monitor uses them.
using NvmlReturn = int;
using NvmlDevice = void*;
// The library writes through a pointer to this, so the fields must keep its layout; memory has to
// stay although only gpu is read.
struct NvmlUtilization {
    unsigned int gpu;
    unsigned int memory;
};
using InitFunction = NvmlReturn (*)();
using ShutdownFunction = NvmlReturn (*)();
using HandleFunction = NvmlReturn (*)(const char*, NvmlDevice*);
using UtilizationFunction = NvmlReturn (*)(NvmlDevice, NvmlUtilization*);
using TemperatureFunction = NvmlReturn (*)(NvmlDevice, int, unsigned int*);
constexpr int kNvmlTemperatureGpu = 0;  // the GPU die's sensor

// The loaded library; shut down and closed when its last user goes.
struct NvmlLibrary {
    NvmlLibrary() = default;
    // A copy's destructor would shut down and close the same library a second time.
    NvmlLibrary(const NvmlLibrary&) = delete;
    NvmlLibrary& operator=(const NvmlLibrary&) = delete;
    ~NvmlLibrary() {
        // Shutdown comes before dlclose because its code lives in the library being unloaded.
        if (shutdown != nullptr) shutdown();
        if (library != nullptr) dlclose(library);
    }

    void* library = nullptr;
    // Set only once the library has started, so a load that failed part-way is closed without
    // being shut down.
    ShutdownFunction shutdown = nullptr;
    HandleFunction get_handle = nullptr;
    UtilizationFunction get_utilization = nullptr;
    TemperatureFunction get_temperature = nullptr;  // may be missing: temperatures stay unknown
};

template <class Function>
Function find(void* library, const char* name) {
    // dlsym gives null for a missing symbol, which callers must test. The cast is unchecked, so
    // each function alias has to match the library's real signature.
    return reinterpret_cast<Function>(dlsym(library, name));
}

std::unique_ptr<GpuMonitor> without_nvml(const char* why) {
    spdlog::info("{}", why);
    return make_gpu_monitor({});
}

}  // namespace

std::unique_ptr<GpuMonitor> make_gpu_monitor(NvmlCalls calls) {
    return std::make_unique<Monitor>(std::move(calls));
}

std::unique_ptr<GpuMonitor> make_nvml_monitor(const char* library) {
    // Shared because the three calls below each hold a reference; on an early return this is the
    // only one, and the library is closed there.
    auto nvml = std::make_shared<NvmlLibrary>();
    // RTLD_NOW resolves the library's undefined symbols here, so an unresolvable one fails the
    // load rather than a later call.
    nvml->library = dlopen(library, RTLD_NOW);
    if (nvml->library == nullptr) {
        return without_nvml("NVML was not found: GPU utilization is measured by the app");
    }
    const auto init = find<InitFunction>(nvml->library, "nvmlInit_v2");
    const auto shutdown = find<ShutdownFunction>(nvml->library, "nvmlShutdown");
    nvml->get_handle = find<HandleFunction>(nvml->library, "nvmlDeviceGetHandleByPciBusId_v2");
    nvml->get_utilization =
        find<UtilizationFunction>(nvml->library, "nvmlDeviceGetUtilizationRates");
    nvml->get_temperature = find<TemperatureFunction>(nvml->library, "nvmlDeviceGetTemperature");
    // The temperature function is left out of this test: without it utilization still works, and
    // the temperature call answers unknown.
    if (init == nullptr || shutdown == nullptr || nvml->get_handle == nullptr ||
        nvml->get_utilization == nullptr) {
        return without_nvml(
            "NVML lacks a function the app uses: GPU utilization is measured by the app");
    }
    if (const NvmlReturn code = init(); code != 0) {
        spdlog::info("NVML did not start (error {}): GPU utilization is measured by the app", code);
        return make_gpu_monitor({});
    }
    // From here on the destructor owes the library a shutdown.
    nvml->shutdown = shutdown;
    spdlog::info("GPU utilization is read from NVML");
    // Each call captures the shared library, which therefore stays loaded until the monitor and
    // its calls are destroyed.
    return make_gpu_monitor({
        .handle_for = [nvml](const std::string& bus_id) -> void* {
            NvmlDevice device = nullptr;
            // An error becomes null, which the monitor caches as an unknown device.
            return nvml->get_handle(bus_id.c_str(), &device) == 0 ? device : nullptr;
        },
        .utilization = [nvml](void* handle) -> std::optional<int> {
            NvmlUtilization rates{};
            if (nvml->get_utilization(handle, &rates) != 0) return std::nullopt;
            return static_cast<int>(rates.gpu);
        },
        .temperature = [nvml](void* handle) -> std::optional<int> {
            unsigned int degrees = 0;
            // The null test must come first, as the second half calls through the pointer.
            if (nvml->get_temperature == nullptr ||
                nvml->get_temperature(handle, kNvmlTemperatureGpu, &degrees) != 0) {
                return std::nullopt;
            }
            return static_cast<int>(degrees);
        },
    });
}

}  // namespace ombrix::compute
