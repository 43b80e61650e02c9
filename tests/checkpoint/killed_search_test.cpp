// A search in a child process that keeps a restore point, killed with SIGKILL at several
// moments (early, in the middle of a save, just after one) and started again each time on
// the processor or on an emulated GPU: the last run's lists equal an uninterrupted search's,
// and every file a kill left behind is whole and no older than the one before. Killed at
// random moments with deep offsets, a search does again at most the work of its restore-point
// interval and a second, and a stopped one nothing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "checkpoint/checkpoint.h"
#include "checkpoint/keeper.h"
#include "compute/backend.h"
#include "compute/cuda/cuda_backend.h"
#include "compute/emulated_cuda.h"
#include "support/kill_moments.h"
#include "support/paced_backend.h"
#include "support/temp_dir.h"
#include "compute/same_lists.h"

namespace ombrix::checkpoint {
namespace {

namespace fs = std::filesystem;
using MakeBackend = std::function<std::unique_ptr<compute::Backend>()>;
using ombrix::testing::kill_after;
using ombrix::testing::kill_just_after_a_save;
using ombrix::testing::kill_while_saving;
using ombrix::testing::KillMoment;
using ombrix::testing::Victim;

using ombrix::testing::TempDir;

// Large lists, so a save takes long enough to be caught in the middle.
compute::JobSpec job(std::uint32_t seeds, std::uint32_t max_offset = 40) {
    compute::JobSpec spec;
    spec.method = compute::Method::lowest_delta_total;
    spec.seed_start = 1'000;
    spec.seed_end = 1'000 + seeds - 1;
    spec.max_offset = max_offset;
    spec.range = 49;
    spec.drawings = {3, 17, 42, 8, 25};
    spec.keep = 5'000;
    return spec;
}

// What a child tells its parent while it searches: the pairs of each report and when it came,
// the latest last. Lives in memory both processes share; the backend makes one report at a
// time, and a paced one passes the same report on again while it waits, told once.
struct Told {
    static constexpr std::uint64_t kKept = 4096;
    struct Report {
        std::atomic<std::int64_t> at{0};  // steady clock, in nanoseconds: one clock for both
        std::atomic<std::uint64_t> pairs{0};
    };

    static std::int64_t now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // A run begins, taking up `pairs` from its restore point.
    void begin(std::uint64_t pairs) {
        count = 0;
        tell(pairs);
    }
    void tell(std::uint64_t pairs) {
        const std::uint64_t n = count;
        if (n > 0 && reports[(n - 1) % kKept].pairs == pairs) return;
        reports[n % kKept].at = now();
        reports[n % kKept].pairs = pairs;
        count = n + 1;
    }
    std::uint64_t last() const { return by(now()); }
    // The pairs of the last report that came by `moment`; 0 when none is known.
    std::uint64_t by(std::int64_t moment) const {
        const std::uint64_t n = count;
        for (std::uint64_t i = n; i > 0 && n - i < kKept; --i) {
            if (reports[(i - 1) % kKept].at <= moment) return reports[(i - 1) % kKept].pairs;
        }
        return 0;
    }

    std::atomic<std::uint64_t> count{0};
    Report reports[kKept];
};

class SharedTold {
  public:
    SharedTold()
        : told_(static_cast<Told*>(::mmap(nullptr, sizeof(Told), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
        new (told_) Told;
    }
    ~SharedTold() { ::munmap(told_, sizeof(Told)); }
    Told* get() const { return told_; }

  private:
    Told* told_;
};

struct ChildRun {
    double pace = 0.0;  // pairs per second; 0: as fast as it goes
    std::chrono::milliseconds interval{0};
    Told* told = nullptr;
    std::optional<std::uint64_t> hold_at;  // pairs at which it waits, saving at every report
};

// The child: takes up the search from `file` when it is there, saves when the interval has
// passed at a report and at the end, and exits 0 once the search is complete. A paced child
// searches no faster than its pace, so that every kill finds it at work on any machine.
[[noreturn]] void run_child(const MakeBackend& make, const compute::JobSpec& spec,
                            const fs::path& file, const ChildRun& how) {
    int code = 0;
    try {
        Checkpoint start{spec, {}, {}, 0.0, 0, 0};
        const bool kept = fs::exists(file);
        if (kept) start = load(file);
        compute::SearchLedger ledger(spec, start.state);
        Keeper keeper(file, start, how.interval, ledger, kept);
        auto backend = ombrix::testing::paced(
            make(), std::make_shared<ombrix::testing::PaceControl>(
                        ombrix::testing::Pacing{.pairs_per_second = how.pace,
                                                .hold_at = how.hold_at}));
        backend->detect_and_test();
        const compute::SearchResult result =
            backend->search(spec, ledger, [&](const compute::Progress& progress) {
                if (how.told) how.told->tell(progress.pairs_done);
                keeper.save_if_due(0.0);
                return true;
            });
        keeper.save_now(0.0);
        code = result.complete ? 0 : 3;
    } catch (...) {
        code = 4;
    }
    ::_exit(code);
}

class Child {
  public:
    Child(const MakeBackend& make, const compute::JobSpec& spec, const fs::path& file,
          const ChildRun& how)
        : pid_(::fork()) {
        if (pid_ == 0) run_child(make, spec, file, how);
    }
    ~Child() {
        if (pid_ > 0) kill_now();
    }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }
    void kill_now() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Its exit code; none when it still runs after `limit` (the destructor kills it then).
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_;
};

// Runs the search to its end from the file and checks its lists against the uninterrupted ones.
void finish_and_compare(const MakeBackend& make, const compute::JobSpec& spec, const fs::path& file,
                        const compute::SearchResult& whole, const std::string& what) {
    Child last(make, spec, file, {});
    // It takes a second or so; two minutes only catch a hung run.
    const auto code = last.wait(std::chrono::minutes(2));
    ASSERT_TRUE(code.has_value()) << what << ": the last run never ended";
    ASSERT_EQ(*code, 0) << what;
    const Checkpoint final_state = load(file);
    EXPECT_EQ(seeds_finished(final_state.state),
              std::uint64_t{spec.seed_end} - spec.seed_start + 1);
    EXPECT_TRUE(final_state.state.in_flight.empty()) << what;
    compute::testing::expect_same_lists(final_state.state.lists, whole.lists, what);
}

// `pace` spreads the kills over the search; held short of its end, a killed run is still at
// work whenever its moment comes, however long a busy machine takes to catch a save.
void kill_and_resume(const MakeBackend& make, std::uint32_t seeds, double pace,
                     const std::string& what) {
    const compute::JobSpec spec = job(seeds);
    auto reference = make();
    reference->detect_and_test();
    const compute::SearchResult whole = reference->search(spec, {});
    ASSERT_TRUE(whole.complete);

    const std::uint64_t all_pairs = std::uint64_t{seeds} * (std::uint64_t{spec.max_offset} + 1);
    TempDir dir;
    const fs::path file = dir.path / "search";
    const KillMoment moments[] = {kill_after(std::chrono::milliseconds(30)),
                                  kill_while_saving(),
                                  kill_just_after_a_save(),
                                  kill_while_saving(),
                                  kill_after(std::chrono::milliseconds(400)),
                                  kill_while_saving()};
    std::uint64_t seeds_before = 0;
    std::size_t kills = 0;
    for (const KillMoment& moment : moments) {
        Child child(make, spec, file,
                    {.pace = pace, .interval = {}, .told = nullptr, .hold_at = all_pairs * 3 / 4});
        const Victim victim{[&] { return child.running(); }, [&] { child.kill_now(); }};
        if (!moment(victim, file)) break;  // the search completed first
        ++kills;
        if (!fs::exists(file)) continue;
        const Checkpoint left = load(file);  // whole, never a mix of two saves
        EXPECT_GE(seeds_finished(left.state), seeds_before) << what;
        seeds_before = seeds_finished(left.state);
    }
    EXPECT_EQ(kills, std::size(moments)) << what << ": a paced search ended before a kill";
    finish_and_compare(make, spec, file, whole, what);
}

TEST(KilledSearchTest, TheProcessorsSearchResumesToTheUninterruptedLists) {
    kill_and_resume([] { return compute::make_cpu_backend(2); }, 120'000, 1e6, "processor");
}

std::unique_ptr<compute::Backend> emulated_gpu(std::chrono::milliseconds launch_delay) {
    std::vector<compute::testing::EmulatedGpu> gpus(1);
    gpus[0].properties = compute::testing::rtx_properties(1);
    gpus[0].launch_delay = launch_delay;
    return compute::make_cuda_backend(
        std::make_shared<compute::testing::EmulatedCuda>(std::move(gpus)),
        {.candidate_capacity = 16'384, .max_threads = 256, .first_budget = 1'024});
}

TEST(KilledSearchTest, AnEmulatedGpusSearchResumesToTheUninterruptedLists) {
    kill_and_resume([] { return emulated_gpu(std::chrono::milliseconds(5)); }, 30'000, 2e5,
                    "emulated GPU");
}

// One search shape of the redone-work test: how deep its offsets go, on which backend, and
// the pace that bounds how much work a second holds.
struct Deep {
    std::uint32_t max_offset;
    bool gpu;
    double pace;
};

std::string name_of(const Deep& deep) {
    return std::string(deep.gpu ? "emulated GPU" : "processor") + ", max offset " +
           std::to_string(deep.max_offset);
}

class RedoneWork : public ::testing::TestWithParam<Deep> {};

// Each kill comes at a random moment (a fixed draw, so a failure repeats); what the child had
// reported then and its restore point does not keep is work the next run does again: at most
// what it reported over the interval and a second before the kill, however fast the machine
// let it go. The pace keeps that below what a run has done by the time it is killed. A stop,
// then, keeps every pair. (That the lists come out exact is the test above's and
// SeedsInFlightTest's.)
TEST_P(RedoneWork, AKillRedoesAtMostTheIntervalAndASecondAndAStopNothing) {
    const Deep deep = GetParam();
    const MakeBackend make =
        deep.gpu ? MakeBackend([] { return emulated_gpu(std::chrono::milliseconds(0)); })
                 : MakeBackend([] { return compute::make_cpu_backend(2); });
    constexpr auto kInterval = std::chrono::milliseconds(500);
    // A billion pairs or more: minutes at the pace, never done by the runs here, whatever the
    // backend does between two reports.
    const std::uint64_t offsets = std::uint64_t{deep.max_offset} + 1;
    const auto seeds = static_cast<std::uint32_t>(std::max<std::uint64_t>(16, 1'000'000'000 / offsets));
    compute::JobSpec spec = job(seeds, deep.max_offset);
    spec.keep = 100;

    TempDir dir;
    const fs::path file = dir.path / "search";
    std::mt19937 random(deep.max_offset + (deep.gpu ? 1u : 0u));
    // Later than the interval and a second, so that a run has done more than it may redo.
    std::uniform_int_distribution<int> moment_ms(2'000, 3'500);
    SharedTold told;
    std::uint64_t most_redone = 0;
    const auto kept_in_file = [&]() -> std::uint64_t {
        return fs::exists(file) ? pairs_done(load(file).state, spec) : 0;
    };
    for (int kill = 0; kill < 2; ++kill) {
        told.get()->begin(kept_in_file());
        Child child(make, spec, file,
                    {.pace = deep.pace, .interval = kInterval, .told = told.get(), .hold_at = {}});
        const int after = moment_ms(random);
        ASSERT_TRUE(kill_after(std::chrono::milliseconds(after))(
            {[&] { return child.running(); }, [&] { child.kill_now(); }}, file))
            << name_of(deep) << ": the search ended before its kill";
        const auto killed_at = std::chrono::nanoseconds(Told::now());
        const std::uint64_t reported = told.get()->last();
        const std::uint64_t allowed =
            reported - told.get()->by((killed_at - kInterval - std::chrono::seconds(1)).count());
        const std::uint64_t kept = kept_in_file();
        const std::uint64_t redone = reported > kept ? reported - kept : 0;
        EXPECT_LE(redone, allowed) << name_of(deep) << ": killed after " << after << " ms, "
                                   << reported << " pairs reported, " << kept << " kept";
        most_redone = std::max(most_redone, redone);
    }

    // A stop at a report: the file keeps every pair reported by then.
    {
        Checkpoint start = load(file);
        compute::SearchLedger ledger(spec, start.state);
        Keeper keeper(file, start, kInterval, ledger, true);
        auto backend = make();
        backend->detect_and_test();
        std::uint64_t reported = 0;
        int reports = 0;
        backend->search(spec, ledger, [&](const compute::Progress& progress) {
            reported = progress.pairs_done;
            return ++reports < 3;
        });
        keeper.save_now(0.0);
        const std::uint64_t kept = pairs_done(load(file).state, spec);
        EXPECT_GE(kept, reported) << name_of(deep) << ": the stop lost work";
        std::printf("%s: a kill redid at most %llu pairs (%.2f s at the pace), a stop none\n",
                    name_of(deep).c_str(), static_cast<unsigned long long>(most_redone),
                    static_cast<double>(most_redone) / deep.pace);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeepOffsets, RedoneWork,
    ::testing::Values(Deep{1'000, false, 2e7}, Deep{1'000'000, false, 2e7},
                      Deep{100'000'000, false, 4e6}, Deep{1'000, true, 1e6},
                      Deep{1'000'000, true, 1e6}, Deep{100'000'000, true, 1e6}),
    [](const ::testing::TestParamInfo<Deep>& shape) {
        return std::string(shape.param.gpu ? "EmulatedGpu" : "Processor") + "MaxOffset" +
               std::to_string(shape.param.max_offset);
    });

}  // namespace
}  // namespace ombrix::checkpoint
