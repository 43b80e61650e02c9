// A restore point's size and the time to write it (encode, temporary file, fsync, rename,
// directory fsync) for the lists a job keeps: the program's 1,000 per list and, for
// ombrix-scan --keep, up to 1,000,000 per list, each with three lists (the most a method has)
// and a ledger of finished spans as a search with many workers leaves it. The share of search
// time is the write time over the program's one-minute interval.
// Usage: checkpoint_bench [directory for the files, default /tmp] [repeats, default 5]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "checkpoint/checkpoint.h"

namespace {

using namespace ombrix;
using Clock = std::chrono::steady_clock;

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
    c.processing_seconds = 12345.6;
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path directory = argc > 1 ? argv[1] : "/tmp";
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::printf("%-12s %14s %12s %12s %14s\n", "per list", "bytes", "encode ms", "save ms",
                "share of 60 s");
    for (const std::uint64_t keep :
         {std::uint64_t{1'000}, std::uint64_t{100'000}, std::uint64_t{1'000'000}}) {
        const checkpoint::Checkpoint c = largest(keep);
        const std::filesystem::path file = directory / "checkpoint_bench.ckpt";
        double best_encode = 1e9;
        double best_write = 1e9;
        std::size_t bytes = 0;
        for (int r = 0; r < repeats; ++r) {
            const auto started = Clock::now();
            bytes = checkpoint::encode(c).size();
            const auto encoded = Clock::now();
            checkpoint::save(file, c);
            const auto written = Clock::now();
            best_encode = std::min(
                best_encode, std::chrono::duration<double, std::milli>(encoded - started).count());
            best_write = std::min(
                best_write, std::chrono::duration<double, std::milli>(written - encoded).count());
        }
        std::filesystem::remove(file);
        const double total = best_write;  // save() encodes and writes
        std::printf("%-12llu %14zu %12.2f %12.2f %13.4f%%\n", static_cast<unsigned long long>(keep),
                    bytes, best_encode, total, total / 60'000.0 * 100.0);
    }
    return 0;
}
