#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "ceiling.h"
#include "commands.h"
#include "compute/backend.h"
#include "compute/cuda/cuda_backend.h"
#include "compute/search_ledger.h"
#include "compute/simd/lane_scan.h"
#include "gpu_bench.h"
#include "gpu_ceiling.h"
#include "interrupt.h"
#include "standard_jobs.h"

namespace ombrix::scan_tool {
namespace {

struct Rate {
    double wall = 0.0;       // pairs per second of elapsed time
    double processor = 0.0;  // pairs per second of this process's processor time
};

double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Runs the method's standard job over as many seeds as `seconds` allow, then stops it. The
// rate counts the units the threads were still scanning at the stop once they finish: counted
// at the stop instead, every thread but the one that reported would lose half a unit on
// average, and more threads would look slower than they are.
Rate pairs_per_second(compute::Backend& backend, const compute::JobSpec& spec, double seconds) {
    const auto started = std::chrono::steady_clock::now();
    const double processor_started = processor_seconds();
    compute::SearchLedger ledger(spec);
    std::uint64_t reported = 0;
    backend.search(spec, ledger, [&](const compute::Progress& progress) {
        reported = progress.pairs_done;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return elapsed < seconds && !interrupted();
    });
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Where no unit finished in time (a slow build), the slices reported are all there is.
    const auto pairs = static_cast<double>(std::max(ledger.pairs_finished(), reported));
    return {pairs / elapsed, pairs / (processor_seconds() - processor_started)};
}

// Every GPU that passes its seed test, on the standard jobs (see gpu_bench.h); a machine without
// one is told so, with each device's reason.
int run_gpu_bench_command(const BenchCommand& command) {
    auto cuda = compute::make_cuda_backend();
    std::vector<compute::DeviceInfo> devices;
    try {
        devices = cuda->detect_and_test();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ombrix-scan: CUDA is not available: %s\n", error.what());
        return 1;
    }
    try {
        if (bench::run_gpu_bench(*cuda, devices, &bench::gpu_ceiling_rate, command.seconds,
                                 &interrupted, stdout)) {
            return interrupted() ? kExitInterrupted : 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ombrix-scan: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "ombrix-scan: no GPU passed its seed test");
    for (const compute::DeviceInfo& device : devices) {
        std::fprintf(stderr, "; GPU %d: %s", device.index, device.status.c_str());
    }
    std::fprintf(stderr, "\n");
    return 1;
}

}  // namespace

// The ceiling of the widest lanes this processor has, then per method: its id, pairs per
// second, the path that ran it, pairs per processor second, and their share of the ceiling.
int run_bench(const BenchCommand& command) {
    if (command.gpu) return run_gpu_bench_command(command);
    const compute::simd::LanePath widest = compute::simd::processor_lane_path();
    // One slice: the methods' rates below are whole runs too.
    const double ceiling = bench::ceiling_rate(widest, command.seconds, 1);
    std::printf("ceiling %llu %s\n", static_cast<unsigned long long>(ceiling),
                compute::simd::lane_path_name(widest));
    std::fflush(stdout);
    auto backend = compute::make_cpu_backend(command.threads, !command.scalar);
    backend->detect_and_test();
    for (compute::Method method : compute::kMethods) {
        const compute::JobSpec spec = bench::standard_job(method, 0, 0xFFFFFFFFu);
        const compute::simd::LaneScanner lanes = compute::simd::choose_lane_scanner(
            method, compute::make_scan_params(spec), !command.scalar);
        const Rate rate = pairs_per_second(*backend, spec, command.seconds);
        if (interrupted()) return kExitInterrupted;
        std::printf("%s %llu %s %llu %.3f\n", std::string(compute::method_info(method).id).c_str(),
                    static_cast<unsigned long long>(rate.wall),
                    compute::simd::lane_path_name(lanes.path),
                    static_cast<unsigned long long>(rate.processor), rate.processor / ceiling);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace ombrix::scan_tool
