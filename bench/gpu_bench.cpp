/*
 * Measures the ceiling of each compatible GPU one after another, then runs every method as a
 * search over the CUDA backend and prints each GPU's rate beside its own ceiling. The search's
 * progress callback both collects the per-device counts and decides when the search ends. Output
 * is flushed after each ceiling and each method, so results show as they come.
 */
#include "gpu_bench.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "compute/method.h"
#include "compute/search_ledger.h"
#include "standard_jobs.h"

namespace ombrix::bench {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool run_gpu_bench(compute::Backend& cuda, const std::vector<compute::DeviceInfo>& devices,
                   const CeilingRate& ceiling, double seconds, const std::function<bool()>& stop,
                   std::FILE* out) {
    // `usable` and `ceilings` run in parallel: entry i of both belongs to the same GPU, which is
    // how a method's rate finds its ceiling later.
    std::vector<int> usable;
    std::vector<double> ceilings;
    for (const compute::DeviceInfo& device : devices) {
        if (!device.compatible) continue;
        const double rate = ceiling(device.index, seconds);
        usable.push_back(device.index);
        ceilings.push_back(rate);
        std::fprintf(out, "gpu %d ceiling %.0f %s\n", device.index, rate, device.name.c_str());
        std::fflush(out);
        if (stop()) return true;
    }
    if (usable.empty()) return false;
    for (const compute::Method method : compute::kMethods) {
        const compute::JobSpec spec = standard_job(method, 0, 0xFFFF'FFFFu);
        // A new ledger per method, so each search starts with no seeds finished.
        compute::SearchLedger ledger(spec);
        std::vector<compute::DeviceProgress> last;
        const auto started = std::chrono::steady_clock::now();
        // Until the time is up and every GPU has finished a launch, so that each has a rate.
        cuda.search(spec, ledger, [&](const compute::Progress& progress) {
            // Kept outside the callback because the rates are worked out from the last report
            // after the search has returned.
            last = progress.devices;
            bool every = true;
            for (const compute::DeviceProgress& d : last) every = every && d.busy_seconds > 0.0;
            return (seconds_since(started) < seconds || !every) && !stop();
        });
        for (const compute::DeviceProgress& d : last) {
            for (std::size_t i = 0; i < usable.size(); ++i) {
                if (usable[i] != d.device) continue;
                // A stop can come before a GPU has finished a launch; its busy time is then zero
                // and its rate is printed as 0 rather than divided.
                const double rate =
                    d.busy_seconds > 0.0 ? static_cast<double>(d.pairs_done) / d.busy_seconds : 0.0;
                std::fprintf(out, "gpu %d %s %.0f %.3f\n", d.device,
                             std::string(compute::method_info(method).id).c_str(), rate,
                             ceilings[i] > 0.0 ? rate / ceilings[i] : 0.0);
            }
        }
        std::fflush(out);
        if (stop()) return true;
    }
    return true;
}

}  // namespace ombrix::bench
