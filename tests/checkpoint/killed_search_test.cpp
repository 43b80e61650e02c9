// A search in a child process that keeps a restore point, killed with SIGKILL at several
// moments (early, in the middle of a save, just after one) and started again each time on
// the processor or on an emulated GPU: the last run's lists equal an uninterrupted search's,
// and every file a kill left behind is whole and no older than the one before.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "checkpoint/checkpoint.h"
#include "checkpoint/keeper.h"
#include "compute/backend.h"
#include "compute/cuda/cuda_backend.h"
#include "compute/emulated_cuda.h"
#include "support/kill_moments.h"
#include "support/paced_backend.h"

namespace ombrix::checkpoint {
namespace {

namespace fs = std::filesystem;
using MakeBackend = std::function<std::unique_ptr<compute::Backend>()>;
using ombrix::testing::kill_after;
using ombrix::testing::kill_just_after_a_save;
using ombrix::testing::kill_while_saving;
using ombrix::testing::KillMoment;
using ombrix::testing::temporary_of;
using ombrix::testing::Victim;

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/ombrix-killed-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// Large lists, so a save takes long enough to be caught in the middle.
compute::JobSpec job(std::uint32_t seeds) {
    compute::JobSpec spec;
    spec.method = compute::Method::lowest_delta_total;
    spec.seed_start = 1'000;
    spec.seed_end = 1'000 + seeds - 1;
    spec.max_offset = 40;
    spec.range = 49;
    spec.drawings = {3, 17, 42, 8, 25};
    spec.keep = 5'000;
    return spec;
}

// The child: takes up the search from `file` when it is there, saves at every report and at
// the end, and exits 0 once the search is complete. A paced child searches no faster than
// `pace` pairs per second, so that every kill finds it at work on any machine.
[[noreturn]] void run_child(const MakeBackend& make, const compute::JobSpec& spec,
                            const fs::path& file, double pace) {
    int code = 0;
    try {
        Checkpoint start{spec, {}, {}, 0.0, 0};
        if (fs::exists(file)) start = load(file);
        compute::SearchLedger ledger(spec, start.state);
        Keeper keeper(file, start, std::chrono::seconds(0));
        auto backend = ombrix::testing::paced(
            make(), std::make_shared<ombrix::testing::PaceControl>(
                        ombrix::testing::Pacing{.pairs_per_second = pace, .hold_at = {}}));
        backend->detect_and_test();
        const compute::SearchResult result =
            backend->search(spec, ledger, [&](const compute::Progress&) {
                keeper.save_if_due(ledger, 0.0);
                return true;
            });
        keeper.save_now(ledger, 0.0);
        code = result.complete ? 0 : 3;
    } catch (...) {
        code = 4;
    }
    ::_exit(code);
}

class Child {
  public:
    Child(const MakeBackend& make, const compute::JobSpec& spec, const fs::path& file,
          double pace)
        : pid_(::fork()) {
        if (pid_ == 0) run_child(make, spec, file, pace);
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
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_;
};

// `pace` keeps each killed run at most a fraction of the search however fast the machine.
void kill_and_resume(const MakeBackend& make, std::uint32_t seeds, double pace,
                     const std::string& what) {
    const compute::JobSpec spec = job(seeds);
    auto reference = make();
    reference->detect_and_test();
    const compute::SearchResult whole = reference->search(spec, {});
    ASSERT_TRUE(whole.complete);

    TempDir dir;
    const fs::path file = dir.path / "search";
    const fs::path temporary = temporary_of(file);
    const KillMoment moments[] = {kill_after(std::chrono::milliseconds(30)),
                                  kill_while_saving(),
                                  kill_just_after_a_save(),
                                  kill_while_saving(),
                                  kill_after(std::chrono::milliseconds(400)),
                                  kill_while_saving()};
    std::uint64_t seeds_before = 0;
    std::size_t kills = 0;
    int cut_saves = 0;
    for (const KillMoment& moment : moments) {
        Child child(make, spec, file, pace);
        const Victim victim{[&] { return child.running(); }, [&] { child.kill_now(); }};
        if (!moment(victim, file)) break;  // the search completed first
        ++kills;
        if (fs::exists(temporary)) ++cut_saves;
        if (!fs::exists(file)) continue;
        const Checkpoint left = load(file);  // whole, never a mix of two saves
        EXPECT_GE(seeds_finished(left.state), seeds_before) << what;
        seeds_before = seeds_finished(left.state);
    }
    Child last(make, spec, file, 0.0);
    ASSERT_EQ(last.wait(), 0) << what;
    EXPECT_EQ(kills, std::size(moments)) << what << ": a paced search ended before a kill";
    EXPECT_GE(cut_saves, 1) << what << ": no kill came in the middle of a save";

    const Checkpoint final_state = load(file);
    EXPECT_EQ(seeds_finished(final_state.state),
              std::uint64_t{spec.seed_end} - spec.seed_start + 1);
    ASSERT_EQ(final_state.state.lists.size(), whole.lists.size());
    for (std::size_t k = 0; k < whole.lists.size(); ++k) {
        ASSERT_EQ(final_state.state.lists[k].size(), whole.lists[k].size()) << what;
        for (std::size_t i = 0; i < whole.lists[k].size(); ++i) {
            const compute::Candidate& got = final_state.state.lists[k][i];
            const compute::Candidate& want = whole.lists[k][i];
            ASSERT_TRUE(got.seed == want.seed && got.offset == want.offset && got.key == want.key)
                << what << " list " << k << " rank " << i;
        }
    }
}

TEST(KilledSearchTest, TheProcessorsSearchResumesToTheUninterruptedLists) {
    kill_and_resume([] { return compute::make_cpu_backend(2); }, 120'000, 1e6, "processor");
}

TEST(KilledSearchTest, AnEmulatedGpusSearchResumesToTheUninterruptedLists) {
    kill_and_resume(
        [] {
            std::vector<compute::testing::EmulatedGpu> gpus(1);
            gpus[0].properties = compute::testing::rtx_properties(1);
            gpus[0].launch_delay = std::chrono::milliseconds(5);
            return compute::make_cuda_backend(
                std::make_shared<compute::testing::EmulatedCuda>(std::move(gpus)),
                {.candidate_capacity = 16'384, .max_threads = 256, .first_budget = 1'024});
        },
        30'000, 2e5, "emulated GPU");
}

}  // namespace
}  // namespace ombrix::checkpoint
