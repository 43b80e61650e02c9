// The processor backend: one search at a time over every hardware thread, seeds handed out in
// units of work sized to take about 0.2 seconds each.

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "compute/backend.h"
#include "compute/cpu_info.h"
#include "compute/scan.h"
#include "compute/scan_params.h"
#include "compute/scorers.h"
#include "compute/simd/lane_scan.h"

namespace ombrix::compute {
namespace {

// A worker's unit size is used in two ways: take_unit divides it by the values one seed needs to
// get a number of seeds, and the scans take it as the number of offsets in a slice. This is the
// size before anything has been timed.
constexpr std::uint64_t kFirstUnit = 65'536;
constexpr std::uint64_t kSmallestUnit = 4'096;
constexpr std::uint64_t kLargestUnit = 67'108'864;
constexpr double kUnitSeconds = 0.2;
constexpr std::uint64_t kMostThreads = 65'536;

// What the threads of one search share; `done` and `stop` under `mutex`, the ledger under its own.
struct Run {
    Run(const JobSpec& job, SearchLedger& book, const ProgressCallback& callback,
        bool allow_vectors)
        : spec(job),
          params(make_scan_params(job)),
          lanes(simd::choose_lane_scanner(job.method, params, allow_vectors)),
          progress(callback),
          ledger(book),
          done(book.pairs_finished()),
          pairs_total(compute::pairs_total(job)) {}

    // Counts pairs scanned and tells the callback; false once the search must end.
    bool report(std::uint64_t pairs) {
        // The callback runs under the mutex, so calls come one at a time and `done` never falls
        // between them. Workers that want a unit or have pairs to report wait meanwhile, so a slow
        // callback slows the search.
        std::lock_guard lock(mutex);
        done += pairs;
        if (stop) return false;
        if (progress && !progress(Progress{done, pairs_total, {}})) stop = true;
        return !stop;
    }

    void halt() {
        std::lock_guard lock(mutex);
        stop = true;
    }

    // The spec, callback and ledger belong to the caller of run_search and must outlive the
    // workers, which are joined before it returns.
    const JobSpec& spec;
    const ScanParams params;
    const simd::LaneScanner lanes;
    const ProgressCallback& progress;
    SearchLedger& ledger;
    std::mutex mutex;
    // Starts at what the ledger has already finished, so a resumed search does not count from
    // zero. It can run ahead of the ledger, since slices are reported before their unit is booked.
    std::uint64_t done;
    bool stop = false;
    const std::uint64_t pairs_total;
};

// The thresholds are copied once per claim, so a unit is scanned against fixed numbers without
// taking the ledger's lock for each seed.
struct Unit {
    SeedChunk seeds;
    double thresholds[kMaxLists] = {0.0, 0.0, 0.0};
};

// Aims the next unit at kUnitSeconds from how long this one took.
std::uint64_t adapt_unit(std::uint64_t unit, std::chrono::steady_clock::duration took) {
    const double seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()) /
        1e9;
    // A unit of 65,536 that took 0.1 s gives a factor of 2 and a next unit of 131,072; one that
    // took 2 s asks for 0.1, is held at 0.25 and gives 16,384. The floor under the seconds
    // prevents a division by zero.
    const double factor = std::clamp(kUnitSeconds / std::max(seconds, 0.0001), 0.25, 4.0);
    const auto next = static_cast<std::uint64_t>(static_cast<double>(unit) * factor);
    if (next < kSmallestUnit + 1) return kSmallestUnit;
    return std::min(next, kLargestUnit);
}

// One thread's loop: claim a unit, scan its seeds, book what was found, report. M is the scorer
// and sets the number of lists. The unit size is the worker's own, so each thread settles at its
// own speed.
template <class M>
class Worker {
  public:
    explicit Worker(Run& run) : run_(run) {}

    void operator()() {
        while (take_unit()) {
            const auto started = std::chrono::steady_clock::now();
            const unsigned lanes = run_.lanes.lanes;
            // With 8 lanes a chunk of 20 seeds is scanned in groups of 8, 8 and 4.
            for (std::uint64_t i = 0; i < unit_.seeds.count; i += lanes) {
                const auto first = static_cast<std::uint32_t>(unit_.seeds.first + i);
                const bool scanned =
                    lanes == 1 ? scan(first)
                               : scan_lanes(first, static_cast<unsigned>(std::min<std::uint64_t>(
                                                       lanes, unit_.seeds.count - i)));
                // The unit is dropped together with its finds and never passed to finish, so the
                // ledger does not count a partly scanned unit as done.
                if (!scanned) return;
            }
            unit_size_ = adapt_unit(unit_size_, std::chrono::steady_clock::now() - started);
            // Booked before the report, so the ledger already holds the unit when the callback
            // hears of its last pairs.
            run_.ledger.finish(unit_.seeds, found_);
            found_.clear();
            if (!run_.report(std::exchange(unreported_, 0))) return;
        }
    }

  private:
    bool take_unit() {
        // The ledger's lock is taken while this one is held; code holding the ledger's must not
        // ask for this one, or the two could deadlock.
        std::lock_guard lock(run_.mutex);
        if (run_.stop) return false;
        const std::uint64_t values = run_.params.count + std::uint64_t{run_.spec.max_offset};
        // Whole groups of lanes, or most of them would scan nothing.
        const std::uint64_t lanes = run_.lanes.lanes;
        // If one seed needs 1,024 values, a unit of 65,536 makes 64 seeds. If it needs 100,024,
        // the division gives 0, is raised to 1 and, with 8 lanes, rounded up to 8.
        const std::uint64_t wanted = std::max<std::uint64_t>(unit_size_ / values, 1);
        const std::optional<SeedChunk> chunk =
            run_.ledger.claim((wanted + lanes - 1) / lanes * lanes);
        if (!chunk) return false;
        unit_.seeds = *chunk;
        run_.ledger.thresholds(unit_.thresholds);
        return true;
    }

    // Every offset of one seed, in slices of unit_size_ offsets with a report between them.
    // False when the search must end.
    bool scan(std::uint32_t seed) {
        const std::uint64_t offsets = std::uint64_t{run_.spec.max_offset} + 1;
        Xorwow rng = Xorwow::seeded(seed);
        Xorwow saved{};
        SeedBest best = SeedBest::fresh();
        std::uint64_t next = 0;
        while (next < offsets) {
            if (next > 0) {
                // Goes on from the state scan_seed left in `saved`, so earlier offsets need not be
                // generated again, while `best` carries over from slice to slice.
                rng = saved;
                if (!run_.report(std::exchange(unreported_, 0))) return false;
            }
            // With 100,000 offsets and a unit size of 65,536 the slices are 65,536 and 34,464. The
            // size cannot change within a seed, as it is adapted only between units.
            const std::uint64_t slice = std::min(offsets - next, unit_size_);
            const bool more = next + slice < offsets;
            scan_seed<M, TableMembership>(run_.params, rng, static_cast<std::uint32_t>(next),
                                          static_cast<std::uint32_t>(slice), unit_.thresholds, best,
                                          more ? &saved : nullptr);
            // The last slice stays unreported here; operator() reports it once the unit is booked,
            // or the next seed does at its first slice boundary.
            unreported_ += slice;
            next += slice;
        }
        keep(seed, best);
        return true;
    }

    // Seeds first … first + count − 1 side by side, reporting as scan does between slices.
    bool scan_lanes(std::uint32_t first, unsigned count) {
        std::uint32_t seeds[simd::kMostLanes];
        SeedBest best[simd::kMostLanes];
        for (unsigned l = 0; l < count; ++l) {
            seeds[l] = first + l;
            best[l] = SeedBest::fresh();
        }
        const simd::SeedGroup group{run_.params,
                                    seeds,
                                    count,
                                    std::uint64_t{run_.spec.max_offset} + 1,
                                    unit_.thresholds,
                                    best,
                                    unit_size_,
                                    &Worker::between_slices,
                                    this};
        if (!run_.lanes.scan(group)) return false;
        // The scanner reports only between slices, so the last one is added here: 34,464 offsets
        // per seed for 100,000 in slices of 65,536. When the slices divide evenly the remainder is
        // 0, yet a full slice is still due.
        unreported_ += group.offsets % group.slice == 0 ? group.slice * count
                                                        : group.offsets % group.slice * count;
        for (unsigned l = 0; l < count; ++l) keep(seeds[l], best[l]);
        return true;
    }

    // Static, so the scanner can call it through a plain function pointer; `context` is the worker
    // that scan_lanes passed along.
    static bool between_slices(void* context, std::uint64_t pairs) {
        auto& self = *static_cast<Worker*>(context);
        self.unreported_ += pairs;
        return self.run_.report(std::exchange(self.unreported_, 0));
    }

    void keep(std::uint32_t seed, const SeedBest& best) {
        for (unsigned k = 0; k < M::kLists; ++k) {
            // Lower scores are better, and a tie with the threshold is not kept.
            if (best.best[k] < unit_.thresholds[k]) {
                found_.push_back({k, {seed, best.offset[k], best.best[k]}});
            }
        }
    }

    Run& run_;
    std::uint64_t unit_size_ = kFirstUnit;
    Unit unit_;
    std::uint64_t unreported_ = 0;
    std::vector<ListedCandidate> found_;
};

// Starts no more workers than there are unclaimed seeds. With none left no thread starts, and the
// result comes from the ledger as it stands.
template <class M>
SearchResult run_search(const JobSpec& spec, SearchLedger& ledger, const ProgressCallback& progress,
                        unsigned hardware_threads, bool allow_vectors) {
    Run run(spec, ledger, progress, allow_vectors);
    const std::uint64_t seeds = ledger.seeds_unclaimed();
    const auto count =
        static_cast<std::size_t>(std::min({std::uint64_t{hardware_threads}, seeds, kMostThreads}));
    // Sized before any thread starts and never resized, because each worker holds a reference to
    // its own slot and writes it without a lock.
    std::vector<std::exception_ptr> failures(count);
    {
        // Leaving this scope joins the threads, which is why the failures and run.stop can be read
        // below without the mutex.
        std::vector<std::jthread> workers;
        workers.reserve(count);
        try {
            for (std::size_t index = 0; index < count; ++index) {
                workers.emplace_back([&run, &failure = failures[index]] {
                    try {
                        Worker<M>{run}();
                    } catch (...) {
                        // An exception leaving a thread's function would end the process, so it is
                        // kept for finish_search, and the other workers are told to stop.
                        failure = std::current_exception();
                        run.halt();
                    }
                });
            }
        } catch (...) {
            run.halt();  // the started workers end at their next unit and are joined here
            throw;
        }
    }
    return finish_search(failures, run.stop, ledger);
}

class CpuBackend final : public Backend {
  public:
    CpuBackend(CpuInfo info, unsigned max_threads, bool allow_vectors)
        : info_(std::move(info)),
          threads_(max_threads == 0 ? info_.hardware_threads
                                    : std::min(max_threads, info_.hardware_threads)),
          allow_vectors_(allow_vectors) {}

    std::string description() const override {
        return "CPU, " + std::to_string(info_.hardware_threads) + " threads";
    }

    std::vector<DeviceInfo> detect_and_test() override {
        tested_ = true;
        return {describe_cpu(info_)};
    }

    using Backend::search;
    SearchResult search(const JobSpec& spec, SearchLedger& ledger,
                        const ProgressCallback& progress) override {
        validate(spec);
        if (!tested_) throw std::runtime_error("the processor failed its seed test");
        // Only the scorer's type is used, so each method gets a Worker compiled for it.
        return with_scorer(spec.method, [&](auto scorer) {
            return run_search<decltype(scorer)>(spec, ledger, progress, threads_, allow_vectors_);
        });
    }

  private:
    CpuInfo info_;
    // Never above the hardware count: asking for 64 on a machine with 16 gives 16.
    unsigned threads_;
    bool allow_vectors_;
    // Set by detect_and_test, which must be called on this object before search.
    bool tested_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_cpu_backend() { return make_cpu_backend(0); }

std::unique_ptr<Backend> make_cpu_backend(unsigned max_threads) {
    return make_cpu_backend(max_threads, true);
}

std::unique_ptr<Backend> make_cpu_backend(unsigned max_threads, bool allow_vectors) {
    return std::make_unique<CpuBackend>(cpu_info(), max_threads, allow_vectors);
}

}  // namespace ombrix::compute
