// The live status while the search and the re-scoring run, throttled to the configured interval.

#include <spdlog/spdlog.h>

#include <algorithm>

#include "compute/cuda/gpu_monitor.h"
#include "compute/recompute.h"
#include "jobs/measured_rates.h"
#include "jobs/session_impl.h"

namespace ombrix::jobs {

// `now` must not lie before the start of the run: a negative span would wrap into a huge count.
std::uint64_t JobSession::Impl::elapsed_ms(const Run& run, Clock::time_point now) const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - run.start).count());
}

namespace {

// How many of a stopped search's best candidates the page shows.
constexpr std::size_t kBestShown = 10;

}  // namespace

// The status is refreshed at most once an interval, but the cancel is looked up on every call, so
// a Stop does not wait for the next refresh.
bool JobSession::Impl::on_search_progress(Run& run, const compute::Progress& progress,
                                          const compute::SearchLedger& ledger) {
    const auto now = Clock::now();
    if (now - run.last_update >= config.progress_interval) {
        run.last_update = now;
        // The count alone: the search waits while its lists are read, and they may be long.
        const std::uint64_t candidates = ledger.list_size(0);
        std::vector<std::optional<int>> readings;
        std::vector<std::optional<int>> temperatures;
        // Without a monitor or devices both lists stay empty, and the meter is given them so.
        if (config.monitor && !progress.devices.empty()) {
            const auto devices = run.meter.devices_of(progress.devices);
            readings = config.monitor->sample(devices);
            temperatures = config.monitor->temperatures(devices);
        }
        auto usage = run.meter.measure(now, progress.devices, readings, temperatures);
        const double seconds = std::chrono::duration<double>(now - run.start).count();
        const bool changed = change([&] {
            status.pairs_done = progress.pairs_done;
            // The average since the start, not the present speed: 6,000,000 pairs after 3 seconds
            // show as 2,000,000 a second. At zero seconds it is 0 instead of a division by zero.
            status.pairs_per_second =
                seconds > 0 ? static_cast<double>(progress.pairs_done) / seconds : 0.0;
            status.elapsed_ms = elapsed_ms(run, now);
            status.device_usage = std::move(usage);
            status.candidates = candidates;
        });
        if (changed) publish_status();
    }
    return !cancelled();
}

bool JobSession::Impl::on_recompute_progress(Run& run, std::uint64_t done, std::uint64_t total) {
    const auto now = Clock::now();
    // The last report passes whatever the interval, or the page could stay at, say, 990 of 1,000.
    // `last_update` is shared with the search, so the first reports may be held back by its last
    // refresh.
    if (done == total || now - run.last_update >= config.progress_interval) {
        run.last_update = now;
        const bool changed = change([&] {
            status.recompute_done = done;
            status.recompute_total = total;
            status.elapsed_ms = elapsed_ms(run, now);
        });
        if (changed) publish_status();
    }
    return !cancelled();
}

void JobSession::Impl::record_rate(compute::Method method, double seconds, std::uint64_t pairs,
                                   MeasuredRate measured) {
    // Too short a run leaves the method's earlier rate standing, in the status and in the file.
    if (seconds < kRateSettlesAfterSeconds || pairs == 0) return;
    measured.pairs_per_second = static_cast<double>(pairs) / seconds;
    MeasuredRates kept_rates;
    // The full table is copied inside the change, so the file is written afterwards from that
    // copy. If the change is not taken, nothing is written.
    if (!change([&] {
            rates[method] = std::move(measured);
            status.rates = rates;
            kept_rates = rates;
        })) {
        return;
    }
    if (!config.rates_file) return;
    try {
        write_rates(*config.rates_file, kept_rates);
    } catch (const std::filesystem::filesystem_error& error) {
        const auto problem =
            fmt::format("The measured speed cannot be kept for the estimates of a later run ({}).",
                        error.code().message());
        // A failed write does not end the job: the new rate is already in the status and serves
        // for this run.
        spdlog::warn("{}: {}", problem, error.what());
        note_kept_problem(problem);
    }
}

// `best_first` must come sorted, as only its first ten entries are scored; a shorter list gives
// fewer.
std::vector<compute::Result> best_shown(const compute::JobSpec& spec,
                                        const std::vector<compute::Candidate>& best_first) {
    std::vector<compute::Result> best;
    for (std::size_t i = 0; i < std::min(best_first.size(), kBestShown); ++i) {
        best.push_back(compute::evaluate_pair(spec, best_first[i].seed, best_first[i].offset));
    }
    return best;
}

void JobSession::Impl::show_best_so_far(const compute::JobSpec& spec,
                                        const compute::SearchLedger& ledger) {
    auto best = best_shown(spec, ledger.best(0, kBestShown));
    // With no candidates yet, what the status already shows is left alone.
    if (best.empty()) return;
    change([&] { status.best_so_far = std::move(best); });
}

}  // namespace ombrix::jobs
