/*
 * Describes the processor and its system from CPUID, /proc, /sys and C library calls, then turns
 * that into a device entry. The helpers mark a missing answer with an empty string, a zero or a
 * flag instead of throwing. cpu_info asks them in turn and fills gaps in the name and the counts
 * with substitutes, while unknown memory stays 0. describe_cpu only formats what cpu_info
 * gathered.
 */
#include "compute/cpu_info.h"

#include <cpuid.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

namespace ombrix::compute {
namespace {

std::string brand_string() {
    unsigned regs[4] = {};
    // The brand is spread over leaves 0x80000002 to 0x80000004, so the highest extended leaf,
    // returned in regs[0], must reach the last of them.
    if (__get_cpuid(0x80000000u, &regs[0], &regs[1], &regs[2], &regs[3]) == 0 ||
        regs[0] <= 0x80000003u) {
        return {};
    }
    // Three leaves of 16 bytes fill 48; the extra zero ends the string even when all are used.
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        std::memcpy(brand + leaf * 16, regs, sizeof regs);
    }
    return normalise_brand(std::string_view(brand, std::strlen(brand)));
}

// `opened` tells a missing file from an empty one, as both give an empty line.
std::string first_line(const std::filesystem::path& path, bool& opened) {
    std::ifstream file(path);
    opened = file.is_open();
    std::string line;
    if (opened) std::getline(file, line);
    return line;
}

std::string operating_system() {
    utsname names{};
    if (uname(&names) != 0) return "Linux";
    return std::string(names.sysname) + " " + names.release;
}

std::uint64_t total_memory() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    // totalram counts units of mem_unit bytes; it is widened first so the product is formed in 64
    // bits.
    return std::uint64_t{info.totalram} * info.mem_unit;
}

}  // namespace

std::string normalise_brand(std::string_view brand) {
    std::string out;
    for (char c : brand) {
        // A space is kept only after a non-space, so "  A  B " becomes "A B " and the loop below
        // cuts the last one.
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string model_from_cpuinfo(std::istream& cpuinfo) {
    static constexpr std::string_view kKeys[] = {"model name", "Model", "cpu model", "Hardware"};
    std::string line;
    while (std::getline(cpuinfo, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        for (std::string_view key : kKeys) {
            // The first line that starts with any key decides, even if its value is empty. Case
            // matters: a line "model : 85" matches none of the keys and is passed over.
            if (line.starts_with(key)) {
                const auto value = line.find_first_not_of(" \t", colon + 1);
                return value == std::string::npos ? std::string() : line.substr(value);
            }
        }
    }
    return {};
}

// Threads of one core share both ids, so the set counts them once; the package is part of the key
// because core ids can repeat between packages. Two packages of 4 cores with 2 threads each give
// 16 directories and 8 pairs. Counting ends at the first number whose files do not open.
int count_physical_cores(const std::filesystem::path& cpu_root) {
    std::set<std::pair<std::string, std::string>> cores;
    for (int n = 0; n < 4096; ++n) {
        const auto topology = cpu_root / ("cpu" + std::to_string(n)) / "topology";
        bool package_opened = false;
        bool core_opened = false;
        std::string package = first_line(topology / "physical_package_id", package_opened);
        std::string core = first_line(topology / "core_id", core_opened);
        if (!package_opened || !core_opened) break;
        cores.emplace(std::move(package), std::move(core));
    }
    return static_cast<int>(cores.size());
}

std::string add_commas(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // For 1234567 the commas go in at 4 and then 1, giving 1,234,567. Working from the right keeps
    // the positions still to come valid, and the signed type lets short numbers start below zero
    // and skip the loop.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits;
}

CpuInfo cpu_info() {
    CpuInfo info;
    const unsigned threads = std::thread::hardware_concurrency();
    // hardware_concurrency may answer 0 when it cannot tell; at least 1 lets a search start a
    // worker.
    info.hardware_threads = threads == 0 ? 1 : threads;
    info.name = brand_string();
    if (info.name.empty()) {
        std::ifstream cpuinfo("/proc/cpuinfo");
        info.name = model_from_cpuinfo(cpuinfo);
    }
    info.physical_cores = count_physical_cores("/sys/devices/system/cpu");
    info.memory = total_memory();
    info.operating_system = operating_system();
    if (info.name.empty()) info.name = "Unknown processor";
    // Needs hardware_threads, so it must come after that is set.
    if (info.physical_cores < 1) info.physical_cores = static_cast<int>(info.hardware_threads);
    info.architecture = "x86-64";
    return info;
}

DeviceInfo describe_cpu(const CpuInfo& info) {
    DeviceInfo device(0);
    device.kind = DeviceInfo::kCpu;
    device.name = info.name;
    device.total_memory = info.memory;
    device.total_cores = info.physical_cores;
    device.capabilities = {
        {"Physical Cores", std::to_string(info.physical_cores)},
        {"Hardware Threads", std::to_string(info.hardware_threads)},
        {"Total Memory", add_commas(info.memory) + " bytes"},
        {"Architecture", info.architecture},
        {"Operating System", info.operating_system},
    };
    device.compatible = true;
    device.status = "CPU fallback";
    return device;
}

}  // namespace ombrix::compute
