#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "commands.h"
#include "compute/backend.h"
#include "compute/simd/lane_scan.h"
#include "ceiling.h"
#include "interrupt.h"
#include "standard_jobs.h"

namespace ombrix::scan_tool {
namespace {

struct Rate {
    double wall = 0.0;       // pairs per second of elapsed time
    double processor = 0.0;  // pairs per second of this process's processor time
};

double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Runs the method's standard job over as many seeds as `seconds` allow, then stops it.
Rate pairs_per_second(compute::Backend& backend, const compute::JobSpec& spec, double seconds) {
    const auto started = std::chrono::steady_clock::now();
    const double processor_started = processor_seconds();
    Rate rate;
    backend.search(spec, [&](const compute::Progress& progress) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (elapsed < seconds && !interrupted()) return true;
        const auto pairs = static_cast<double>(progress.pairs_done);
        rate = {pairs / elapsed, pairs / (processor_seconds() - processor_started)};
        return false;
    });
    return rate;
}

}  // namespace

// The ceiling of the widest lanes this processor has, then per method: its id, pairs per
// second, the path that ran it, pairs per processor second, and their share of the ceiling.
int run_bench(const BenchCommand& command) {
    const compute::simd::LanePath widest = compute::simd::processor_lane_path();
    const double ceiling = bench::ceiling_rate(widest, command.seconds);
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
