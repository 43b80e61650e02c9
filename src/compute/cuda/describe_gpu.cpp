/*
 * Turns a GPU's raw properties into a device record with labelled texts, and words the message for
 * a driver that is too old. The record is built from the properties passed in alone: the core
 * count comes from a table keyed on the compute capability, and the texts from small formatters.
 * Reading the driver's release is a separate step, and its empty result is a valid input to the
 * message. Nothing is kept between calls that changes a result, so the functions can be called in
 * any order.
 */
#include "compute/cuda/describe_gpu.h"

#include <fmt/format.h>

#include <fstream>
#include <regex>

#include "compute/cpu_info.h"

namespace ombrix::compute {

// Majors without a case fall to the default: 9.0 gives 128, while an unlisted lower one such as 4
// gives 64.
int cores_per_multiprocessor(int major, int minor) {
    switch (major) {
        case 2:
            return minor == 1 ? 48 : 32;
        case 3:
            return 192;
        case 5:
            return 128;
        case 6:
            return minor == 0 ? 64 : 128;
        case 7:
            return minor == 0 || minor == 5 ? 64 : 128;
        case 8:
            return minor == 0 ? 64 : 128;
        default:
            // Every multiprocessor from Hopper on (9.x, 10.x, 12.x) has 128.
            return major >= 9 ? 128 : 64;
    }
}

std::string driver_too_old_text(int runtime_version, int driver_cuda_version,
                                const std::string& driver_release) {
    // The oldest driver of each runtime's major version, as NVIDIA's release notes give it.
    const int major = runtime_version / 1000;
    // 12040 divides to 12 and picks R525.60; 13000 gives 13, and everything above 12 shares the
    // last text.
    const char* needed = major <= 11 ? "R450.80" : major == 12 ? "R525.60" : "R580";
    std::string driver = "The NVIDIA driver";
    // The release wins over the CUDA version; with neither known, the sentence names just the
    // driver.
    if (!driver_release.empty()) {
        driver += " " + driver_release;
    } else if (driver_cuda_version > 0) {
        // 12020 gives 12 for the major, and its remainder 20 divided by 10 gives the minor, so the
        // text reads 12.2.
        driver += fmt::format(" (for CUDA {}.{})", driver_cuda_version / 1000,
                              driver_cuda_version % 1000 / 10);
    }
    return fmt::format("{} is older than this build needs ({} or later): update the driver",
                       driver, needed);
}

std::string loaded_driver_release(const std::filesystem::path& version_file) {
    // A file that cannot be opened leaves the line empty, so nothing matches and the result is
    // empty without an exception.
    std::ifstream file(version_file);
    std::string line;
    std::getline(file, line);
    // "NVRM version: NVIDIA UNIX x86_64 Kernel Module  535.183.01  Sun May 12 19:39:15 UTC 2024"
    static const std::regex release(R"(Kernel Module(?: for [^ ]+)?\s+([0-9]+(?:\.[0-9]+)+))");
    std::smatch match;
    // The captured number needs at least one dot, so a bare 535 would not match. The match points
    // into the line, so the text is copied out before both go.
    return std::regex_search(line, match, release) ? match[1].str() : std::string();
}

std::string yes_no(int value) { return value != 0 ? "yes" : "no"; }

std::string dims(const int (&values)[3]) {
    return fmt::format("{} x {} x {}", values[0], values[1], values[2]);
}

namespace {

std::string bytes(std::uint64_t value) { return add_commas(value) + " bytes"; }

}  // namespace

DeviceInfo describe(int device, const GpuProperties& p) {
    DeviceInfo info(device);
    info.kind = DeviceInfo::kGpu;
    info.name = p.name;
    info.total_memory = p.total_global_memory;
    info.multiprocessor_count = p.multiprocessor_count;
    info.capability_major = p.major;
    info.capability_minor = p.minor;
    // 128 multiprocessors at capability 8.9 give 128 * 128 = 16,384 cores.
    info.total_cores = p.multiprocessor_count * cores_per_multiprocessor(p.major, p.minor);
    // Padded lower-case hexadecimal with function 0: domain 0, bus 10, device 0 give 0000:0a:00.0.
    // The GPU monitor looks its handles up by this text.
    info.pci_bus_id = fmt::format("{:04x}:{:02x}:{:02x}.0", p.pci_domain, p.pci_bus, p.pci_device);
    // The PCI row is decimal, unlike the bus id above: bus 10 reads 10 here and 0a there.
    info.capabilities = {
        {"Total Global Memory", bytes(p.total_global_memory)},
        {"Multiprocessor Count", std::to_string(p.multiprocessor_count)},
        {"CUDA Capability", fmt::format("{}.{}", p.major, p.minor)},
        {"Total CUDA Cores", std::to_string(info.total_cores)},
        {"Max Threads Per Block", std::to_string(p.max_threads_per_block)},
        {"Max Threads Per Multiprocessor", std::to_string(p.max_threads_per_multiprocessor)},
        {"Max Block Dimensions", dims(p.max_block_dimensions)},
        {"Max Grid Size", dims(p.max_grid_size)},
        {"Warp Size", std::to_string(p.warp_size)},
        {"Registers Per Block", std::to_string(p.registers_per_block)},
        {"Shared Memory Per Block", bytes(p.shared_memory_per_block)},
        {"Total Constant Memory", bytes(p.total_constant_memory)},
        {"L2 Cache Size", bytes(static_cast<std::uint64_t>(p.l2_cache_size))},
        {"Memory Bus Width", fmt::format("{} bits", p.memory_bus_width)},
        {"ECC Enabled", yes_no(p.ecc_enabled)},
        {"Integrated", yes_no(p.integrated)},
        {"Concurrent Kernels", yes_no(p.concurrent_kernels)},
        {"Unified Addressing", yes_no(p.unified_addressing)},
        {"Managed Memory", yes_no(p.managed_memory)},
        {"Multi-GPU Board", yes_no(p.multi_gpu_board)},
        {"PCI Bus / Device / Domain",
         fmt::format("{} / {} / {}", p.pci_bus, p.pci_device, p.pci_domain)},
    };
    return info;
}

}  // namespace ombrix::compute
