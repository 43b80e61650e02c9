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

// What a paced search tells at a report: its pairs done, and those its ledger has booked, which
// are more while other threads, their units booked, wait to report. The work a kill makes it do
// again is what it has booked and not kept, and the units under way.
struct Recorded {
    std::uint64_t reported = 0;
    std::uint64_t booked = 0;
    bool operator==(const Recorded&) const = default;
};

// Where a paced search reads its pacing and tells that it is held.
class PaceSource {
  public:
    virtual ~PaceSource() = default;
    virtual Pacing pacing() = 0;
    // The pairs the search is held at, or nothing once it moves again.
    virtual void held(std::optional<std::uint64_t> pairs) = 0;
    // At every look while a report waits, when the pacing asks for a record.
    virtual void record(const Recorded&) {}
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
// the pairs of its last report and then those booked by then.
class PaceFile final : public PaceSource {
  public:
    explicit PaceFile(std::filesystem::path file);

    Pacing pacing() override;
    void held(std::optional<std::uint64_t> pairs) override;
    void record(const Recorded& recorded) override;

  private:
    const std::filesystem::path file_;
    const std::filesystem::path marker_;
    const std::filesystem::path record_;
    std::mutex mutex_;
    Pacing last_;
    std::chrono::steady_clock::time_point read_at_{};
    std::optional<std::uint64_t> held_;
    std::optional<Recorded> recorded_;
};

std::unique_ptr<compute::Backend> paced(std::unique_ptr<compute::Backend> inner,
                                        std::shared_ptr<PaceSource> source);

// Writes a pacing file for PaceFile through a rename, so a reader sees the old or the new. With
// `restore_interval`, a line "restore MS" that sets how often the program's test build keeps its
// restore points (read once, when it starts).
void write_pacing_file(const std::filesystem::path& file, const Pacing& pacing,
                       std::optional<std::chrono::milliseconds> restore_interval = {});
// The file's "restore MS", if it has one.
std::optional<std::chrono::milliseconds> read_restore_interval(const std::filesystem::path& file);

// The last record of a process following `file` with "record", if one has made one.
std::optional<Recorded> read_record(const std::filesystem::path& file);
// The pairs a process following `file` is held at, if one is.
std::optional<std::uint64_t> read_held(const std::filesystem::path& file);
// What a killed process following `file` left: its last record (none: zeros), which goes with
// its held marker, so that the next process's are the ones read next.
Recorded take_left_behind(const std::filesystem::path& file);

}  // namespace ombrix::testing
