/*
 * Slows a search from inside its progress callback: the thread that reports sleeps there until the
 * pacing lets it return. The wrapped backend passes each report to a loop that asks a shared
 * source for the current pacing and tells it where the search stands. That source is either an
 * object in the same process, guarded by a mutex, or a file that is reread, with the search's
 * answers left in files beside it. Those files are replaced by rename and carry the process id,
 * and the free functions at the end are the other process's side of the exchange.
 */
#include "support/paced_backend.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace ombrix::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLook = std::chrono::milliseconds(2);
// Longer than kLook, so a waiting search looks every 2 ms but opens and parses the pacing file at
// most once in 5 ms.
constexpr auto kReread = std::chrono::milliseconds(5);

// The callback of one paced search: passes every report on, then waits while the search is
// held or ahead of its pace, passing the report on again at every look.
class PacedProgress {
  public:
    PacedProgress(const compute::ProgressCallback& inner, PaceSource& source,
                  const compute::SearchLedger& ledger)
        : inner_(inner), source_(source), ledger_(ledger) {}

    // The pace is an average since the first report, whose pairs are the base. At 1000 pairs per
    // second with a base of 500, a report of 700 after 0.05 s is 200 pairs against 50 allowed, so
    // it waits until 0.2 s have passed. Time spent held counts as well. There is no lock here, so
    // the reports of one search must come one at a time.
    bool operator()(const compute::Progress& progress) {
        if (!started_) {
            started_ = true;
            start_ = Clock::now();
            base_ = progress.pairs_done;
        }
        for (;;) {
            // Looked at again while the report waits, for the threads that book meanwhile.
            if (source_.pacing().record) {
                source_.record({progress.pairs_done, ledger_.pairs_done()});
            }
            // Asked again at each look, with the same report, so a stop gets through while the
            // search is held. The held state is cleared first, or a waiting test would still see a
            // search that has ended.
            if (inner_ && !inner_(progress)) {
                source_.held(std::nullopt);
                return false;
            }
            const Pacing pacing = source_.pacing();
            const bool held = pacing.hold_at && progress.pairs_done >= *pacing.hold_at;
            // The position told is the report's, not the limit: with a hold at 1000 and a report
            // of 1024, it is 1024. Sources ignore a repeated value, so telling it at each look
            // costs little.
            source_.held(held ? std::optional(progress.pairs_done) : std::nullopt);
            const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
            const bool ahead = pacing.pairs_per_second > 0.0 &&
                               static_cast<double>(progress.pairs_done - base_) >
                                   pacing.pairs_per_second * seconds;
            if (!held && !ahead) return true;
            std::this_thread::sleep_for(kLook);
        }
    }

  private:
    // References suffice because the object lives on the stack of the one search call that uses
    // them.
    const compute::ProgressCallback& inner_;
    PaceSource& source_;
    const compute::SearchLedger& ledger_;
    bool started_ = false;
    Clock::time_point start_;
    std::uint64_t base_ = 0;
};

class PacedBackend final : public compute::Backend {
  public:
    PacedBackend(std::unique_ptr<compute::Backend> inner, std::shared_ptr<PaceSource> source)
        : inner_(std::move(inner)), source_(std::move(source)) {}

    std::string description() const override { return inner_->description(); }
    std::vector<compute::DeviceInfo> detect_and_test() override {
        return inner_->detect_and_test();
    }
    using compute::Backend::search;
    compute::SearchResult search(const compute::JobSpec& spec, compute::SearchLedger& ledger,
                                 const compute::ProgressCallback& progress) override {
        // A fresh object for each search, so each has its own base and start time. The lambda
        // refers to it instead of holding it, so copies of the callback still share that one
        // state.
        PacedProgress paced(progress, *source_, ledger);
        return inner_->search(spec, ledger, [&paced](const compute::Progress& p) {
            return paced(p);
        });
    }

  private:
    std::unique_ptr<compute::Backend> inner_;
    std::shared_ptr<PaceSource> source_;
};

// Words may come in any order and unknown ones are skipped. A number that cannot be read fails the
// stream, which ends the loop with what was set before it. "pace 500", "hold 2000" and "record"
// give 500.0, 2000 and true.
Pacing parse_pacing(std::istream& in) {
    Pacing pacing;
    std::string word;
    while (in >> word) {
        if (word == "pace") {
            in >> pacing.pairs_per_second;
        } else if (word == "hold") {
            std::uint64_t pairs = 0;
            // Set only after a good read: a hold at 0 would stop the search at its first report.
            if (in >> pairs) pacing.hold_at = pairs;
        } else if (word == "record") {
            pacing.record = true;
        } else if (word == "restore") {
            in >> word;  // the program's, read_restore_interval's
        }
    }
    return pacing;
}

// The temporary file is in the same folder, as an atomic rename needs one file system, and its
// process id keeps two writers apart. Throws when the rename fails.
void write_through_rename(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::path temporary = file;
    temporary += ".writing." + std::to_string(::getpid());
    // The unnamed stream is closed at the end of this statement, so the text is written out before
    // the rename.
    std::ofstream(temporary, std::ios::trunc) << text;
    std::filesystem::rename(temporary, file);
}

// A file a process following `file` keeps beside it (FILE<kind>PID), if there is one; not its
// next version while it is written.
std::optional<std::filesystem::path> kept_beside(const std::filesystem::path& file,
                                                 const std::string& kind) {
    const std::string prefix = file.filename().string() + kind;
    // The path needs a folder part, as listing an empty parent path throws. The order of entries
    // is unspecified, so with several processes' files present any of them may be the one
    // returned.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.find(".writing.") == std::string::npos) {
            return entry.path();
        }
    }
    return std::nullopt;
}

// Used both for the names PaceFile writes and for the search in kept_beside, so the two sides
// agree.
constexpr const char* kRecordKind = ".pairs.";
constexpr const char* kHeldKind = ".held.";

}  // namespace

// Replaces the whole pacing: a value without hold_at also lets a held search go.
void PaceControl::set(Pacing pacing) {
    std::lock_guard lock(mutex_);
    pacing_ = pacing;
}

void PaceControl::hold_at(std::uint64_t pairs) {
    std::lock_guard lock(mutex_);
    pacing_.hold_at = pairs;
}

// The search notices at its next look; until then held_ keeps the old position.
void PaceControl::release() {
    std::lock_guard lock(mutex_);
    pacing_.hold_at.reset();
}

// Returns at once if the search is already held. The predicate covers spurious wakeups and a hold
// that began before the call.
std::optional<std::uint64_t> PaceControl::wait_until_held(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return held_.has_value(); });
    return held_;
}

Pacing PaceControl::pacing() {
    std::lock_guard lock(mutex_);
    return pacing_;
}

void PaceControl::held(std::optional<std::uint64_t> pairs) {
    {
        std::lock_guard lock(mutex_);
        if (held_ == pairs) return;
        held_ = pairs;
    }
    // Notified after the lock is released, so the woken thread does not block on it at once.
    changed_.notify_all();
}

PaceFile::PaceFile(std::filesystem::path file)
    : file_(std::move(file)),
      marker_(file_.string() + kHeldKind + std::to_string(::getpid())),
      record_(file_.string() + kRecordKind + std::to_string(::getpid())) {}

Pacing PaceFile::pacing() {
    std::lock_guard lock(mutex_);
    // read_at_ starts at the clock's epoch, so the first call reads the file.
    if (Clock::now() - read_at_ >= kReread) {
        read_at_ = Clock::now();
        std::ifstream in(file_);
        // A file that cannot be opened gives the default pacing, so removing it also releases a
        // hold.
        last_ = in ? parse_pacing(in) : Pacing{};
    }
    return last_;
}

void PaceFile::held(std::optional<std::uint64_t> pairs) {
    std::lock_guard lock(mutex_);
    // held_ starts empty, so a search that is not held touches no file until its first hold.
    if (held_ == pairs) return;
    held_ = pairs;
    std::error_code ignored;
    if (pairs) {
        write_through_rename(marker_, std::to_string(*pairs) + "\n");
    } else {
        std::filesystem::remove(marker_, ignored);
    }
}

void PaceFile::record(const Recorded& recorded) {
    std::lock_guard lock(mutex_);
    // recorded_ is optional so that a first record of two zeros still differs from it and is
    // written.
    if (recorded_ == recorded) return;
    recorded_ = recorded;
    write_through_rename(record_, std::to_string(recorded.reported) + " " +
                                      std::to_string(recorded.booked) + "\n");
}

std::unique_ptr<compute::Backend> paced(std::unique_ptr<compute::Backend> inner,
                                        std::shared_ptr<PaceSource> source) {
    return std::make_unique<PacedBackend>(std::move(inner), std::move(source));
}

// Writes the words parse_pacing reads and leaves out what is unset; a default pacing gives an
// empty file, which paces nothing.
void write_pacing_file(const std::filesystem::path& file, const Pacing& pacing,
                       std::optional<std::chrono::milliseconds> restore_interval) {
    std::ostringstream text;
    if (pacing.pairs_per_second > 0.0) text << "pace " << pacing.pairs_per_second << "\n";
    if (pacing.hold_at) text << "hold " << *pacing.hold_at << "\n";
    if (pacing.record) text << "record\n";
    if (restore_interval) text << "restore " << restore_interval->count() << "\n";
    write_through_rename(file, text.str());
}

std::optional<std::chrono::milliseconds> read_restore_interval(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string word;
    // The other settings and their numbers pass by as plain words.
    while (in >> word) {
        std::int64_t ms = 0;
        if (word == "restore" && in >> ms) return std::chrono::milliseconds(ms);
    }
    return std::nullopt;
}

std::optional<Recorded> read_record(const std::filesystem::path& file) {
    if (const auto record = kept_beside(file, kRecordKind)) {
        Recorded recorded;
        // Both numbers must be readable; a file removed since the listing counts as no record.
        if (std::ifstream(*record) >> recorded.reported >> recorded.booked) return recorded;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> read_held(const std::filesystem::path& file) {
    if (const auto marker = kept_beside(file, kHeldKind)) {
        std::uint64_t pairs = 0;
        if (std::ifstream(*marker) >> pairs) return pairs;
    }
    return std::nullopt;
}

// The record is read before it is removed. One file of each kind goes, which fits a single process
// left behind.
Recorded take_left_behind(const std::filesystem::path& file) {
    const Recorded recorded = read_record(file).value_or(Recorded{});
    for (const char* kind : {kRecordKind, kHeldKind}) {
        if (const auto left = kept_beside(file, kind)) std::filesystem::remove(*left);
    }
    return recorded;
}

}  // namespace ombrix::testing
