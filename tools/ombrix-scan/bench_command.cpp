#include <chrono>
#include <cstdio>
#include <string>

#include "commands.h"
#include "compute/backend.h"
#include "interrupt.h"
#include "standard_jobs.h"

namespace ombrix::scan_tool {
namespace {

// Runs the method's standard job over as many seeds as `seconds` allow, then stops it.
double pairs_per_second(compute::Backend& backend, compute::Method method, double seconds) {
    const compute::JobSpec spec = bench::standard_job(method, 0, 0xFFFFFFFFu);
    const auto started = std::chrono::steady_clock::now();
    double rate = 0.0;
    backend.search(spec, [&](const compute::Progress& progress) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (elapsed < seconds && !interrupted()) return true;
        rate = static_cast<double>(progress.pairs_done) / elapsed;
        return false;
    });
    return rate;
}

}  // namespace

int run_bench(const BenchCommand& command) {
    auto backend = compute::make_cpu_backend(command.threads);
    backend->detect_and_test();
    for (compute::Method method : compute::kMethods) {
        const double rate = pairs_per_second(*backend, method, command.seconds);
        if (interrupted()) return kExitInterrupted;
        std::printf("%s %llu\n", std::string(compute::method_info(method).id).c_str(),
                    static_cast<unsigned long long>(rate));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace ombrix::scan_tool
