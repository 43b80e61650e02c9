/*
 * Turns the candidates of a finished search into fully scored results, using several threads. The
 * candidates are flattened into one task array, and workers claim indices from a shared counter
 * and write each result into a slot reserved for it. Meanwhile the calling thread polls the
 * finished count, reports progress and passes on a cancel. Sorting starts only after the workers
 * are joined, so it needs no lock.
 */
#include "compute/recompute.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "compute/full_evaluation.h"

namespace ombrix::compute {
namespace {

struct Task {
    std::size_t list;
    std::size_t position;
};

// Sleeps the whole interval even when a signal interrupts it.
void sleep_ms(long milliseconds) {
    // The whole interval goes into the nanosecond field, which nanosleep accepts only below one
    // second, so milliseconds must stay under 1000.
    timespec left{0, milliseconds * 1'000'000};
    // On an interruption nanosleep writes the remaining time back into left, so the next round
    // sleeps only the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Equal values fall back to the lower seed, then the lower offset, so the order does not depend on
// thread timing.
void order_list(Method method, int list, std::vector<Result>& results) {
    const bool lower_first = list_lower_is_better(method, list);
    std::stable_sort(results.begin(), results.end(), [&](const Result& a, const Result& b) {
        const double va = list_value(method, list, a);
        const double vb = list_value(method, list, b);
        if (va != vb) return lower_first ? va < vb : va > vb;
        return a.seed != b.seed ? a.seed < b.seed : a.offset < b.offset;
    });
}

// Never more threads than tasks and never fewer than one: 8 requested for 3 tasks gives 3, and no
// tasks still gives 1.
unsigned thread_count(unsigned requested, std::size_t tasks) {
    unsigned threads = requested != 0 ? requested : std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, tasks)));
}

}  // namespace

// Builds the scan parameters anew on each call; recompute builds them once and shares them among
// its workers.
Result evaluate_pair(const JobSpec& spec, std::uint32_t seed, std::uint32_t offset) {
    return evaluate_pair(spec.method, make_scan_params(spec), seed, offset);
}

Recomputed recompute(const JobSpec& spec, const SearchResult& result, unsigned threads,
                     const RecomputeProgress& progress) {
    // Must come first, since make_scan_params divides by the range and expects a validated spec.
    validate(spec);
    const ScanParams params = make_scan_params(spec);

    std::vector<std::vector<Result>> lists(result.lists.size());
    std::vector<Task> tasks;
    for (std::size_t list = 0; list < result.lists.size(); ++list) {
        // Sized before any worker starts, so the vectors never reallocate while workers write to
        // their separate elements.
        lists[list].resize(result.lists[list].size());
        for (std::size_t position = 0; position < result.lists[list].size(); ++position) {
            tasks.push_back({list, position});
        }
    }
    const std::uint64_t total = tasks.size();

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> finished{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        for (;;) {
            // The atomic increment hands each index to exactly one worker; an index past the end
            // means the work has run out.
            const std::size_t index = next.fetch_add(1);
            if (index >= tasks.size() || stop.load()) return;
            const Task& task = tasks[index];
            const Candidate& candidate = result.lists[task.list][task.position];
            lists[task.list][task.position] =
                evaluate_pair(spec.method, params, candidate.seed, candidate.offset);
            finished.fetch_add(1);
        }
    };

    {
        // The inner scope makes the jthread destructors join the workers before the lists are read
        // below.
        std::vector<std::jthread> workers;
        const unsigned count = thread_count(threads, tasks.size());
        workers.reserve(count);
        try {
            for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
            std::uint64_t seen = 0;
            while (finished.load() < total && !stop.load()) {
                sleep_ms(50);
                const std::uint64_t now = finished.load();
                if (now != seen && progress) {
                    seen = now;
                    if (!progress(now, total)) stop = true;
                }
            }
        } catch (...) {
            stop = true;  // the workers end at their next task and are joined on the way out
            throw;
        }
    }

    // A cancel discards the results already computed, so a caller never receives partly filled
    // lists.
    if (stop.load()) return {};
    // The answer to this last report is ignored because the scoring is already done.
    if (progress) progress(total, total);
    for (std::size_t list = 0; list < lists.size(); ++list) {
        order_list(spec.method, static_cast<int>(list), lists[list]);
    }
    return {std::move(lists), true};
}

}  // namespace ombrix::compute
