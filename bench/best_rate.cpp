/*
 * Calls a step until each slice's share of thread processor time is spent and keeps the fastest
 * slice's rate; with zero slices the answer is 0.
 */
#include "best_rate.h"

#include <time.h>

namespace ombrix::bench {
namespace {

double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

double best_rate(double seconds, unsigned slices, const std::function<std::uint64_t()>& step) {
    double best = 0.0;
    for (unsigned slice = 0; slice < slices; ++slice) {
        const double start = thread_seconds();
        std::uint64_t work = 0;
        double elapsed = 0.0;
        // Testing after the step means each slice makes at least one call, however short its
        // share.
        do {
            work += step();
            elapsed = thread_seconds() - start;
        } while (elapsed < seconds / slices);
        const double rate = static_cast<double>(work) / elapsed;
        if (rate > best) best = rate;
    }
    return best;
}

}  // namespace ombrix::bench
