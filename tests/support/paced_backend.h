#pragma once
// A backend that holds a real one to a pace the test sets, so that a test needing a search
// under way has one on any machine, in any build: no faster than a number of pairs per second,
// and held still once it has done a number of pairs until the test lets it go. The pace is
// kept at the search's reports, and a paced search keeps asking its own callback while it
// waits, so Stop, restore points and kills behave as in any search. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "compute/backend.h"

namespace ombrix::testing {

struct Pacing {
    double pairs_per_second = 0.0;         // 0: as fast as the machine goes
    std::optional<std::uint64_t> hold_at;  // the search waits once it has done this many pairs
    bool record = false;                   // tell the pairs of every report (PaceFile)
};

// Where a paced search reads its pacing and tells that it is held.
class PaceSource {
  public:
    virtual ~PaceSource() = default;
    virtual Pacing pacing() = 0;
    // The pairs the search is held at, or nothing once it moves again.
    virtual void held(std::optional<std::uint64_t> pairs) = 0;
    // The pairs of a report, when the pacing asks them recorded.
    virtual void reported(std::uint64_t) {}
};

// Pacing a test in the same process sets and changes as it likes.
class PaceControl final : public PaceSource {
  public:
    explicit PaceControl(Pacing pacing = {}) : pacing_(pacing) {}

    void set(Pacing pacing);
    void hold_at(std::uint64_t pairs);
    void release();
    // The pairs the search is held at once it is, or nothing after `timeout`.
    std::optional<std::uint64_t> wait_until_held(std::chrono::milliseconds timeout);

    Pacing pacing() override;
    void held(std::optional<std::uint64_t> pairs) override;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Pacing pacing_;
    std::optional<std::uint64_t> held_;
};

// Pacing from a file of lines "pace N", "hold N" and "record" that a test in another process
// writes (through a rename) whenever it likes; a missing file paces nothing. While the search is
// held, the file FILE.held.PID holds the pairs it stands at; with "record", FILE.pairs.PID holds
// the pairs of its last report.
class PaceFile final : public PaceSource {
  public:
    explicit PaceFile(std::filesystem::path file);

    Pacing pacing() override;
    void held(std::optional<std::uint64_t> pairs) override;
    void reported(std::uint64_t pairs) override;

  private:
    const std::filesystem::path file_;
    const std::filesystem::path marker_;
    const std::filesystem::path record_;
    std::mutex mutex_;
    Pacing last_;
    std::chrono::steady_clock::time_point read_at_{};
    std::optional<std::uint64_t> held_;
};

std::unique_ptr<compute::Backend> paced(std::unique_ptr<compute::Backend> inner,
                                        std::shared_ptr<PaceSource> source);

// Writes a pacing file for PaceFile through a rename, so a reader sees the old or the new.
void write_pacing_file(const std::filesystem::path& file, const Pacing& pacing);

}  // namespace ombrix::testing
