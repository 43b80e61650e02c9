// The host side of the CUDA backend: device discovery and seed tests, chunks claimed by one
// worker per GPU, whole and sliced launches, overflow halving and the adaptive budget.

#include "compute/cuda/cuda_backend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compute/cuda/describe_gpu.h"
#include "compute/cuda/launch.h"
#include "compute/scorers.h"
#include "compute/xorwow_jump.h"

namespace ombrix::compute {

std::uint64_t adapt_budget(std::uint64_t budget, double seconds) {
    constexpr double kLaunchSeconds = 0.2;
    constexpr std::uint64_t kLeastBudget = 1'024;
    constexpr std::uint64_t kMostBudget = 16'777'216;
    double factor = kLaunchSeconds / std::max(seconds, 0.0001);
    factor = factor > 0.25 ? std::min(factor, 4.0) : 0.25;
    const auto next = static_cast<std::uint64_t>(static_cast<double>(budget) * factor);
    return std::clamp(next, kLeastBudget, kMostBudget);
}

std::uint64_t launch_threads(const ScanGeometry& geometry, int multiprocessors,
                             std::uint32_t most) {
    const std::uint64_t wave = std::uint64_t{geometry.block_size} * geometry.resident_blocks *
                               static_cast<std::uint64_t>(std::max(multiprocessors, 1));
    if (wave == 0 || wave > most) return most;
    return most / wave * wave;
}

namespace {

// How often a sliced chunk's seeds are noted in the ledger between launches: a copy of their
// states, so a restore point keeps all but the last moments of their work.
constexpr auto kNoteEvery = std::chrono::milliseconds(500);

void check(const CudaRuntime& runtime, CudaStatus status, const char* what) {
    if (status != kCudaSuccess) {
        throw std::runtime_error(std::string(what) + ": " + runtime.error_string(status));
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Device memory, freed however its owner ends.
class DeviceBuffer {
  public:
    DeviceBuffer(CudaRuntime& runtime, std::size_t bytes) : runtime_(runtime) {
        check(runtime, runtime.allocate(&pointer_, bytes), "cudaMalloc");
    }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    ~DeviceBuffer() { runtime_.release(pointer_); }

    template <class T>
    T* as() const {
        return static_cast<T*>(pointer_);
    }

  private:
    CudaRuntime& runtime_;
    void* pointer_ = nullptr;
};

// What the workers of one search share; the counters and `stop` under `mutex`, the ledger under
// its own.
struct Run {
    Run(const JobSpec& job, SearchLedger& book, const ProgressCallback& callback,
        const std::vector<int>& numbers)
        : spec(job),
          params(make_scan_params(job)),
          progress(callback),
          ledger(book),
          pairs_done(book.pairs_done()),
          pairs_total(compute::pairs_total(job)) {
        for (const int number : numbers) devices.push_back(DeviceProgress{number, 0, 0.0});
    }

    // Counts the pairs a device scanned and tells the callback; false once the search ends.
    bool report(std::size_t device, std::uint64_t pairs) {
        std::lock_guard lock(mutex);
        pairs_done += pairs;
        devices[device].pairs_done += pairs;
        if (stop) return false;
        if (progress && !progress(Progress{pairs_done, pairs_total, devices})) stop = true;
        return !stop;
    }

    void halt() {
        std::lock_guard lock(mutex);
        stop = true;
    }

    const JobSpec& spec;
    const ScanParams params;
    const ProgressCallback& progress;
    SearchLedger& ledger;
    std::mutex mutex;
    std::uint64_t pairs_done;
    std::vector<DeviceProgress> devices;
    bool stop = false;
    const std::uint64_t pairs_total;
};

// Whether the job can put candidates in the list; most methods fill every list they have.
template <class M>
bool receives(const ScanParams& p, unsigned list) {
    if constexpr (requires { M::receives(p, list); }) {
        return M::receives(p, list);
    } else {
        return true;
    }
}

// How many times Lowest Delta Total's time a method takes per value, rounded to a power of two
// from the processor's scalar per-method rates: the first launch, made before any timing, is
// cut by it so that a costly method's does not run for seconds on a GPU with slow doubles.
std::uint64_t relative_cost(Method method) {
    switch (method) {
        case Method::lowest_delta_total:
        case Method::trend_direction:
        case Method::delta_pattern:
            return 1;
        case Method::window_correlation:
        case Method::multi_window_consensus:
            return 2;
        case Method::holt_winters:
            return 4;
        case Method::sliding_window_mae:
            return 8;
    }
    return 8;
}


// One GPU's launcher for one search, on the worker's thread with its device made current.
template <class M>
class Worker {
  public:
    Worker(Run& run, CudaRuntime& runtime, const CudaLimits& limits, std::size_t index,
           int multiprocessors)
        : run_(run),
          runtime_(runtime),
          limits_(limits),
          index_(index),
          offset_count_(std::uint64_t{run.spec.max_offset} + 1),
          values_(offset_count_ + run.params.count - 1),
          geometry_(geometry_of(runtime, run)),
          threads_(launch_threads(geometry_, multiprocessors, limits.max_threads)),
          candidates_(runtime, sizeof(DeviceCandidate) * limits.candidate_capacity),
          counter_(runtime, sizeof(std::uint32_t)),
          states_(runtime, sizeof(SeedState) * threads_),
          parked_(runtime, sizeof(ParkedLane) * threads_),
          budget_(std::max<std::uint64_t>(
              limits.first_budget / relative_cost(run.spec.method), 1)) {
        launch_.capacity = limits.candidate_capacity;
    }

    void operator()() {
        for (;;) {
            // Seeds a stopped search left part way come first, one per thread.
            if (auto flight = claim_in_flight()) {
                if (!scan_sliced(flight->seeds, flight->next_offset, flight->best.data())) return;
                book(flight->seeds);
                continue;
            }
            const bool sliced = budget_ < values_;
            const std::uint64_t per_thread = sliced ? 1 : budget_ / values_;
            const std::optional<SeedChunk> chunk = claim(per_thread);
            if (!chunk) return;
            if (sliced) {
                if (!scan_sliced(*chunk, 0, nullptr)) return;
                book(*chunk);
            } else if (!scan_whole(chunk->first, chunk->count, per_thread)) {
                return;
            }
        }
    }

  private:
    static ScanGeometry geometry_of(CudaRuntime& runtime, const Run& run) {
        ScanGeometry geometry;
        check(runtime, runtime.scan_geometry(run.spec.method, run.params, geometry),
              "cudaOccupancyMaxActiveBlocksPerMultiprocessor");
        return geometry;
    }

    std::optional<FlightClaim> claim_in_flight() {
        std::lock_guard lock(run_.mutex);
        if (run_.stop) return std::nullopt;
        return run_.ledger.claim_in_flight(threads_);
    }

    // Marks the seeds finished with the candidates found for them; those of other seeds (an
    // overflowing launch returns some of seeds its halves then scan again) stay for theirs.
    void book(const SeedChunk& seeds) {
        const auto inside = [&](const ListedCandidate& c) {
            return c.candidate.seed >= seeds.first && c.candidate.seed - seeds.first < seeds.count;
        };
        const auto others = std::stable_partition(found_.begin(), found_.end(), inside);
        const std::vector<ListedCandidate> mine(found_.begin(), others);
        found_.erase(found_.begin(), others);
        run_.ledger.finish(seeds, mine);
    }

    std::optional<SeedChunk> claim(std::uint64_t per_thread) {
        std::lock_guard lock(run_.mutex);
        if (run_.stop) return std::nullopt;
        std::uint64_t count = per_thread * threads_;
        // While a list fills every seed may return a candidate per list: keep them in the buffer.
        // A list the job never fills would keep chunks capped for the whole search.
        unsigned receiving = 0;
        bool filling = false;
        for (unsigned k = 0; k < M::kLists; ++k) {
            if (!receives<M>(run_.params, k)) continue;
            ++receiving;
            filling = filling || !run_.ledger.list_full(k);
        }
        if (filling) {
            // Lists that fill slowly (exact hits in a wide range) would hold every chunk at the
            // cap: once a launch has shown how many candidates a seed returns, allow the chunk
            // that would fill half the buffer at that rate.
            const std::uint64_t capacity = limits_.candidate_capacity;
            std::uint64_t cap = std::max<std::uint64_t>(capacity / receiving, 1);
            if (last_seeds_ != 0) {
                cap = last_found_ == 0 ? count
                                       : std::max(cap, capacity / 2 * last_seeds_ / last_found_);
            }
            count = std::min(count, cap);
        }
        return run_.ledger.claim(count);
    }

    // One seed per thread, its offsets from `from` on over several launches, the generators
    // kept in states; seeds taken up part way (`best` given) start from the states they left.
    // The ledger learns where the seeds stand at most every half second and when the search
    // stops between launches. False once the search ends before the last launch. Only full
    // slices of full chunks tune the budget: a short last slice would grow it for the next
    // launch by as much as it was short.
    bool scan_sliced(const SeedChunk& chunk, std::uint64_t from, const SeedBest* best) {
        if (best != nullptr) upload_states(chunk, from, best);
        launch_.seeds_per_thread = 1;
        auto noted = std::chrono::steady_clock::now();
        for (std::uint64_t position = from; position < offset_count_;) {
            const std::uint64_t step = std::min(budget_, offset_count_ - position);
            launch_.offset_start = static_cast<std::uint32_t>(position);
            launch_.offset_count = static_cast<std::uint32_t>(step);
            launch_.flags = (position == 0 ? kFirstSlice : 0u) |
                            (position + step == offset_count_ ? kLastSlice : 0u);
            launch(chunk.first, chunk.count, chunk.count == threads_ && step == budget_);
            position += step;
            const bool more = position < offset_count_;
            if (more && std::chrono::steady_clock::now() - noted >= kNoteEvery) {
                note_states(chunk, position);
                noted = std::chrono::steady_clock::now();
            }
            if (!run_.report(index_, step * chunk.count) && more) {
                note_states(chunk, position);
                return false;
            }
        }
        return true;
    }

    void upload_states(const SeedChunk& chunk, std::uint64_t from, const SeedBest* best) {
        const XorwowJump jump(from);
        host_states_.resize(chunk.count);
        for (std::uint64_t i = 0; i < chunk.count; ++i) {
            const auto seed = static_cast<std::uint32_t>(chunk.first + i);
            host_states_[i] = SeedState{jump.apply(Xorwow::seeded(seed)), best[i]};
        }
        check(runtime_,
              runtime_.copy_to_device(states_.as<void>(), host_states_.data(),
                                      chunk.count * sizeof(SeedState)),
              "cudaMemcpy");
    }

    void note_states(const SeedChunk& chunk, std::uint64_t position) {
        host_states_.resize(chunk.count);
        check(runtime_,
              runtime_.copy_to_host(host_states_.data(), states_.as<void>(),
                                    chunk.count * sizeof(SeedState)),
              "cudaMemcpy");
        host_bests_.resize(chunk.count);
        for (std::uint64_t i = 0; i < chunk.count; ++i) host_bests_[i] = host_states_[i].best;
        run_.ledger.note_in_flight(chunk, static_cast<std::uint32_t>(position), host_bests_.data());
    }

    // Every offset in one launch; an overflowing launch is scanned again in halves, down to
    // single seeds. Each part is booked as it is done. False once the search ends.
    bool scan_whole(std::uint64_t first, std::uint64_t count, std::uint64_t per_thread) {
        launch_.seeds_per_thread = static_cast<std::uint32_t>(per_thread);
        launch_.offset_start = 0;
        launch_.offset_count = static_cast<std::uint32_t>(offset_count_);
        launch_.flags = kFirstSlice | kLastSlice;
        const bool held = launch(first, count, count == per_thread * threads_);
        if (!held && count > 1) {
            const std::uint64_t half = count / 2;
            return scan_whole(first, half, per_thread) &&
                   scan_whole(first + half, count - half, per_thread);
        }
        book({first, count});
        return run_.report(index_, count * offset_count_);
    }

    // Runs the kernel on `count` seeds from `first`, keeps what it returned for the chunk's end
    // and answers whether the candidate buffer held all of it.
    bool launch(std::uint64_t first, std::uint64_t count, bool adapt) {
        std::fill(std::begin(launch_.thresholds), std::end(launch_.thresholds), 0.0);
        run_.ledger.thresholds(launch_.thresholds, static_cast<std::uint32_t>(first));
        launch_.seed_start = static_cast<std::uint32_t>(first);
        launch_.seed_count = count;
        launch_.threads = static_cast<std::uint32_t>((count + launch_.seeds_per_thread - 1) /
                                                     launch_.seeds_per_thread);
        const auto blocks = (launch_.threads + geometry_.block_size - 1) / geometry_.block_size;

        const auto started = std::chrono::steady_clock::now();
        check(runtime_, runtime_.fill_zero(counter_.as<void>(), sizeof(std::uint32_t)),
              "cudaMemset");
        check(runtime_,
              runtime_.launch_scan(run_.spec.method, blocks, run_.params, launch_,
                                   states_.as<SeedState>(), parked_.as<ParkedLane>(),
                                   candidates_.as<DeviceCandidate>(), counter_.as<std::uint32_t>()),
              "CUDA kernel launch error");
        check(runtime_, runtime_.synchronize(), "CUDA synchronization error");
        const double kernel_seconds = seconds_since(started);

        std::uint32_t found = 0;
        check(runtime_, runtime_.copy_to_host(&found, counter_.as<void>(), sizeof found),
              "cudaMemcpy");
        last_seeds_ = count;
        last_found_ = found;
        host_candidates_.resize(std::min(found, limits_.candidate_capacity));
        if (found != 0) {
            check(runtime_,
                  runtime_.copy_to_host(host_candidates_.data(), candidates_.as<void>(),
                                        host_candidates_.size() * sizeof(DeviceCandidate)),
                  "cudaMemcpy");
        }
        if (adapt) budget_ = adapt_budget(budget_, seconds_since(started));

        {
            std::lock_guard lock(run_.mutex);
            run_.devices[index_].busy_seconds += kernel_seconds;
        }
        // An overflowing launch's candidates are each their seed's best, so keeping them as
        // well as its halves' changes no list.
        for (const DeviceCandidate& c : host_candidates_) {
            found_.push_back({c.list, {c.seed, c.offset, c.key}});
        }
        return found <= limits_.candidate_capacity;
    }

    Run& run_;
    CudaRuntime& runtime_;
    const CudaLimits& limits_;
    const std::size_t index_;
    const std::uint64_t offset_count_;
    const std::uint64_t values_;  // what one seed generates for all its offsets
    const ScanGeometry geometry_;
    const std::uint64_t threads_;  // of a full launch
    DeviceBuffer candidates_;
    DeviceBuffer counter_;
    DeviceBuffer states_;  // each thread's seed's bests, and its generator between slices
    DeviceBuffer parked_;  // each thread's registers while its warp scores survivors
    std::vector<SeedState> host_states_;  // copies of states, to take seeds up and note them
    std::vector<SeedBest> host_bests_;
    std::uint64_t budget_;
    std::uint64_t last_seeds_ = 0;  // the last launch's seeds and the candidates they returned
    std::uint64_t last_found_ = 0;
    LaunchParams launch_{};
    std::vector<DeviceCandidate> host_candidates_;
    std::vector<ListedCandidate> found_;  // of the chunk in hand, booked when it is finished
};

class CudaBackend final : public Backend {
  public:
    CudaBackend(std::shared_ptr<CudaRuntime> runtime, CudaLimits limits)
        : runtime_(std::move(runtime)), limits_(limits) {}

    std::string description() const override {
        return "CUDA version " + std::to_string(runtime_->version());
    }

    std::vector<DeviceInfo> detect_and_test() override {
        devices_.clear();
        multiprocessors_.clear();
        int count = 0;
        const CudaStatus status = runtime_->device_count(count);
        if (status == kCudaNoDevice) return {};
        // The runtime says the same when no driver is installed at all, which is no update.
        if (status == kCudaInsufficientDriver && runtime_->driver_version() > 0) {
            throw DriverTooOld(driver_too_old_text(runtime_->version(), runtime_->driver_version(),
                                                   runtime_->driver_release()));
        }
        if (status != kCudaSuccess) {
            throw std::runtime_error("Error getting CUDA device count: " +
                                     runtime_->error_string(status));
        }
        std::vector<DeviceInfo> found;
        for (int device = 0; device < count; ++device) found.push_back(test_device(device));
        return found;
    }

    using Backend::search;
    SearchResult search(const JobSpec& spec, SearchLedger& ledger,
                        const ProgressCallback& progress) override {
        validate(spec);
        if (devices_.empty()) throw std::runtime_error("no compatible CUDA device available");
        return with_scorer(spec.method, [&](auto scorer) {
            return run_search<decltype(scorer)>(spec, ledger, progress);
        });
    }

  private:
    DeviceInfo test_device(int device) {
        DeviceInfo info(device);
        try {
            GpuProperties properties;
            check(*runtime_, runtime_->properties(device, properties), "cudaGetDeviceProperties");
            info = describe(device, properties);
            check(*runtime_, runtime_->set_device(device), "cudaSetDevice");
            run_seed_test();
            info.compatible = true;
            info.status = "Seed test passed";
            devices_.push_back(device);
            multiprocessors_.push_back(properties.multiprocessor_count);
        } catch (const std::exception& error) {
            info.compatible = false;
            info.status = error.what();
        }
        return info;
    }

    void run_seed_test() {
        std::array<std::uint32_t, kSeedTestExpected.size()> values{};
        const DeviceBuffer out(*runtime_, sizeof values);
        check(*runtime_, runtime_->launch_seed_test(out.as<std::uint32_t>()),
              "CUDA kernel launch error");
        check(*runtime_, runtime_->synchronize(), "CUDA synchronization error");
        check(*runtime_, runtime_->copy_to_host(values.data(), out.as<void>(), sizeof values),
              "cudaMemcpy");
        if (values != kSeedTestExpected) throw std::runtime_error("Seed test failed");
    }

    template <class M>
    SearchResult run_search(const JobSpec& spec, SearchLedger& ledger,
                            const ProgressCallback& progress) {
        Run run(spec, ledger, progress, devices_);
        std::vector<std::exception_ptr> failures(devices_.size());
        {
            std::vector<std::jthread> workers;
            workers.reserve(devices_.size());
            try {
                for (std::size_t index = 0; index < devices_.size(); ++index) {
                    workers.emplace_back([this, &run, index, &failure = failures[index]] {
                        try {
                            check(*runtime_, runtime_->set_device(devices_[index]),
                                  "cudaSetDevice");
                            Worker<M>{run, *runtime_, limits_, index,
                                      multiprocessors_[index]}();
                        } catch (...) {
                            failure = std::current_exception();
                            run.halt();
                        }
                    });
                }
            } catch (...) {
                run.halt();  // the started workers end after their current launch
                throw;
            }
        }
        return finish_search(failures, run.stop, ledger);
    }

    std::shared_ptr<CudaRuntime> runtime_;
    CudaLimits limits_;
    std::vector<int> devices_;  // passed the last seed test, ascending
    std::vector<int> multiprocessors_;  // of each of them
};

}  // namespace

std::unique_ptr<Backend> make_cuda_backend(std::shared_ptr<CudaRuntime> runtime,
                                           CudaLimits limits) {
    return std::make_unique<CudaBackend>(std::move(runtime), limits);
}

}  // namespace ombrix::compute
