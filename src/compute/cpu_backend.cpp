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
#include "compute/xorwow_jump.h"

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
          done(book.pairs_done()),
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

// Seeds handed to one worker: fresh from offset 0, or taken up where a stopped search left them.
struct Unit {
    SeedChunk seeds;
    std::uint32_t first_offset = 0;
    std::vector<SeedBest> best;  // the bests so far of seeds taken up; empty when fresh
    std::optional<XorwowJump> jump;  // to first_offset, when above 0
    double thresholds[kMaxLists] = {0.0, 0.0, 0.0};

    SeedBest best_of(std::uint64_t i) const { return best.empty() ? SeedBest::fresh() : best[i]; }
    Xorwow generator_of(std::uint32_t seed) const {
        return jump ? jump->apply(Xorwow::seeded(seed)) : Xorwow::seeded(seed);
    }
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

template <class M>
class Worker {
  public:
    explicit Worker(Run& run) : run_(run) {}

    void operator()() {
        while (take_unit()) {
            const auto started = std::chrono::steady_clock::now();
            const unsigned lanes = run_.lanes.lanes;
            for (std::uint64_t i = 0; i < unit_.seeds.count; i += lanes) {
                const bool scanned =
                    lanes == 1 ? scan(i)
                               : scan_lanes(i, static_cast<unsigned>(std::min<std::uint64_t>(
                                                   lanes, unit_.seeds.count - i)));
                if (!scanned) return;
            }
            unit_size_ = adapt_unit(unit_size_, std::chrono::steady_clock::now() - started);
            run_.ledger.finish(unit_.seeds, found_);
            found_.clear();
            if (!run_.report(std::exchange(unreported_, 0))) return;
        }
    }

  private:
    // Seeds a stopped search left part way come first, a group of lanes at a time.
    bool take_unit() {
        std::lock_guard lock(run_.mutex);
        if (run_.stop) return false;
        const std::uint64_t lanes = run_.lanes.lanes;
        if (auto flight = run_.ledger.claim_in_flight(lanes)) {
            unit_.seeds = flight->seeds;
            unit_.first_offset = flight->next_offset;
            unit_.best = std::move(flight->best);
        } else {
            const std::uint64_t values = run_.params.count + std::uint64_t{run_.spec.max_offset};
            // Whole groups of lanes, or most of them would scan nothing.
            const std::uint64_t wanted = std::max<std::uint64_t>(unit_size_ / values, 1);
            const std::optional<SeedChunk> chunk =
                run_.ledger.claim((wanted + lanes - 1) / lanes * lanes);
            if (!chunk) return false;
            unit_.seeds = *chunk;
            unit_.first_offset = 0;
            unit_.best.clear();
        }
        unit_.jump.reset();
        if (unit_.first_offset > 0) unit_.jump.emplace(unit_.first_offset);
        run_.ledger.thresholds(unit_.thresholds);
        return true;
    }

    // The unit's seed number i over its offsets, in slices of unit_size_ offsets with a report
    // between them; before each report the ledger learns where the seed stands. False when the
    // search must end.
    bool scan(std::uint64_t i) {
        const auto seed = static_cast<std::uint32_t>(unit_.seeds.first + i);
        const std::uint64_t offsets = std::uint64_t{run_.spec.max_offset} + 1;
        Xorwow rng = unit_.generator_of(seed);
        Xorwow saved{};
        SeedBest best = unit_.best_of(i);
        std::uint64_t next = unit_.first_offset;
        while (next < offsets) {
            if (next > unit_.first_offset) {
                rng = saved;
                run_.ledger.note_in_flight({seed, 1}, static_cast<std::uint32_t>(next), &best);
                if (!run_.report(std::exchange(unreported_, 0))) return false;
            }
            const std::uint64_t slice = std::min(offsets - next, unit_size_);
            const bool more = next + slice < offsets;
            scan_seed<M, TableMembership>(run_.params, rng, static_cast<std::uint32_t>(next),
                                          static_cast<std::uint32_t>(slice), unit_.thresholds, best,
                                          more ? &saved : nullptr);
            unreported_ += slice;
            next += slice;
        }
        keep(seed, best);
        return true;
    }

    // The unit's seeds i … i + count − 1 side by side, reporting as scan does between slices.
    bool scan_lanes(std::uint64_t i, unsigned count) {
        Xorwow start[simd::kMostLanes];
        for (unsigned l = 0; l < count; ++l) {
            group_seeds_[l] = static_cast<std::uint32_t>(unit_.seeds.first + i + l);
            group_best_[l] = unit_.best_of(i + l);
            start[l] = unit_.generator_of(group_seeds_[l]);
        }
        group_count_ = count;
        group_next_ = unit_.first_offset;
        const simd::SeedGroup group{run_.params,
                                    group_seeds_,
                                    count,
                                    std::uint64_t{run_.spec.max_offset} + 1,
                                    unit_.thresholds,
                                    group_best_,
                                    unit_size_,
                                    &Worker::between_slices,
                                    this,
                                    unit_.first_offset,
                                    start};
        if (!run_.lanes.scan(group)) return false;
        const std::uint64_t rest = (group.offsets - group.first_offset) % group.slice;
        unreported_ += (rest == 0 ? group.slice : rest) * count;
        for (unsigned l = 0; l < count; ++l) keep(group_seeds_[l], group_best_[l]);
        return true;
    }

    // Only a group of one seed's many offsets has slices, and then it is the whole unit.
    static bool between_slices(void* context, std::uint64_t pairs) {
        auto& self = *static_cast<Worker*>(context);
        self.unreported_ += pairs;
        self.group_next_ += self.unit_size_;
        self.run_.ledger.note_in_flight({self.group_seeds_[0], self.group_count_},
                                        static_cast<std::uint32_t>(self.group_next_),
                                        self.group_best_);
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
    // The group of lanes being scanned, and where its seeds stand between slices.
    std::uint32_t group_seeds_[simd::kMostLanes] = {};
    SeedBest group_best_[simd::kMostLanes];
    unsigned group_count_ = 0;
    std::uint64_t group_next_ = 0;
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
