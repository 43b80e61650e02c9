// A restore point's size and the time to write it (encode, temporary file, fsync, rename,
// directory fsync) for the lists a job keeps: the program's 1,000 per list and, for
// ombrix-scan --keep, up to 1,000,000 per list, each with three lists (the most a method has),
// a ledger of finished spans as a search with many workers leaves it and one large GPU's chunk
// of seeds in flight (262,144). The write runs on a thread of its own; the search waits only
// while the keeper takes the ledger's seeds and what its lists took since the last save (here
// a thousand candidates), and the share of search time is that wait over the program's
// one-minute interval. Processor time is shown beside the elapsed time, which a busy machine
// stretches and the disk's flush adds to.
// Usage: checkpoint_bench [directory for the files, default /tmp] [repeats, default 5]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "checkpoint/keeper.h"
#include "compute/search_ledger.h"

namespace {

using namespace ombrix;
using Clock = std::chrono::steady_clock;

double processor_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

checkpoint::Checkpoint largest(std::uint64_t keep) {
    checkpoint::Checkpoint c;
    c.spec.method = compute::Method::sliding_window_mae;
    c.spec.seed_start = 0;
    c.spec.seed_end = 4'294'967'295u;
    c.spec.max_offset = 100'000'000;
    c.spec.range = 13'983'816;
    c.spec.drawings.assign(64, 7);
    c.spec.keep = keep;
    c.context = std::string(300, 'x');
    // Spans as units finish out of order on many workers.
    for (std::uint32_t i = 0; i < 256; ++i)
        c.state.finished.push_back({i * 1000u, i * 1000u + 500u});
    c.state.lists.resize(3);
    for (auto& list : c.state.lists) {
        for (std::uint64_t i = 0; i < keep; ++i) {
            list.push_back({static_cast<std::uint32_t>(i % 256 * 1000 + i / 256 % 500),
                            static_cast<std::uint32_t>(i * 7919 % 100'000'000),
                            0.001 * static_cast<double>(i)});
        }
    }
    for (std::uint32_t i = 0; i < 262'144; ++i) {
        compute::SeedInFlight f;
        f.seed = 300'000 + i;
        f.next_offset = 50'000'000;
        f.best = compute::SeedBest{{1.5, 2.5, 3.5}, {7, 8, 9}};
        c.state.in_flight.push_back(f);
    }
    c.processing_seconds = 12345.6;
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path directory = argc > 1 ? argv[1] : "/tmp";
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::printf("%-10s %12s %16s %14s %16s %16s %14s\n", "per list", "bytes", "encode cpu ms",
                "save cpu ms", "save elapsed ms", "search waits ms", "share of 60 s");
    for (const std::uint64_t keep :
         {std::uint64_t{1'000}, std::uint64_t{100'000}, std::uint64_t{1'000'000}}) {
        const checkpoint::Checkpoint c = largest(keep);
        const std::filesystem::path file = directory / "checkpoint_bench.ckpt";
        double best_encode = 1e9;
        double best_write = 1e9;
        double best_write_elapsed = 1e9;
        std::size_t bytes = 0;
        for (int r = 0; r < repeats; ++r) {
            const double started = processor_ms();
            bytes = checkpoint::encode(c).size();
            const double encoded = processor_ms();
            const auto elapsed_from = Clock::now();
            checkpoint::save(file, c);
            const auto elapsed_to = Clock::now();
            best_encode = std::min(best_encode, encoded - started);
            best_write = std::min(best_write, processor_ms() - encoded);
            best_write_elapsed = std::min(
                best_write_elapsed,
                std::chrono::duration<double, std::milli>(elapsed_to - elapsed_from).count());
        }
        double best_wait = 1e9;
        for (int r = 0; r < repeats; ++r) {
            compute::SearchLedger ledger(c.spec, c.state);
            checkpoint::Keeper keeper(file, c, Clock::duration(0), ledger, false);
            std::vector<compute::ListedCandidate> found;
            for (std::uint32_t i = 0; i < 1'000; ++i) {
                found.push_back({i % 3, {256'000 + i, i, -1.0 - static_cast<double>(i)}});
            }
            ledger.finish({256'000, 1'000}, found);
            const auto from = Clock::now();
            keeper.save_if_due(c.processing_seconds);
            best_wait = std::min(
                best_wait, std::chrono::duration<double, std::milli>(Clock::now() - from).count());
        }  // each keeper waits for its save
        std::filesystem::remove(file);
        std::printf("%-10llu %12zu %16.2f %14.2f %16.2f %16.2f %13.4f%%\n",
                    static_cast<unsigned long long>(keep), bytes, best_encode, best_write,
                    best_write_elapsed, best_wait, best_wait / 60'000.0 * 100.0);
    }
    return 0;
}
