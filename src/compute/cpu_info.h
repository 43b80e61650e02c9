#pragma once
// What the processor and the machine are, read from the processor and the kernel. Never
// throws: a source that cannot be read falls back to a stated default.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>

#include "compute/device_info.h"

namespace ombrix::compute {

struct CpuInfo {
    std::string name;
    int physical_cores = 0;
    std::uint32_t hardware_threads = 1;
    std::uint64_t memory = 0;
    std::string architecture;
    std::string operating_system;
};

CpuInfo cpu_info();

// The processor as a search device, marked as having passed its seed test.
DeviceInfo describe_cpu(const CpuInfo& info);

// 1048576 gives 1,048,576.
std::string add_commas(std::uint64_t value);

// The pieces cpu_info reads from, apart so they can be checked on prepared input.
// Single spaces between words, none at either end.
std::string normalise_brand(std::string_view brand);
// The model from a /proc/cpuinfo text; empty when no line names it.
std::string model_from_cpuinfo(std::istream& cpuinfo);
// Distinct (package, core) pairs under a directory laid out like /sys/devices/system/cpu.
int count_physical_cores(const std::filesystem::path& cpu_root);

}  // namespace ombrix::compute
