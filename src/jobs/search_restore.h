#pragma once
// One job's restore point while it searches: the ledger the search books its finished work in,
// saved at most once per interval and when the search ends. A folder that cannot be written
// (a full disk, a read-only directory) gives one warning and the search goes on without a
// restore point. Safe to call from the search's threads; saves never overlap.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "checkpoint/keeper.h"
#include "compute/search_ledger.h"
#include "jobs/kept_work.h"

namespace ombrix::jobs {

class SearchRestore {
  public:
    // Without `work` nothing is kept. With `from`, the search is taken up where it stood.
    SearchRestore(const compute::JobSpec& spec, const SearchContext& context,
                  const KeptWork* work, const std::optional<KeptSearch>& from,
                  std::chrono::steady_clock::duration interval);

    compute::SearchLedger& ledger() { return *ledger_; }
    // The processing time of the runs before this one.
    double earlier_seconds() const { return earlier_seconds_; }

    // Each answers the warning for the page the first time saving fails, else empty.
    std::string offer(double run_seconds);
    std::string save_now(double run_seconds);
    // Whether the file holds this search now.
    bool kept();
    // The search's own number, kept by every run of it; 0 when nothing is kept.
    std::uint64_t search_id() const { return keeper_ ? keeper_->search_id() : 0; }

  private:
    std::string save(bool only_if_due, double run_seconds);

    std::unique_ptr<compute::SearchLedger> ledger_;
    std::optional<checkpoint::Keeper> keeper_;
    double earlier_seconds_ = 0.0;
    std::mutex mutex_;
    bool warned_ = false;
};

}  // namespace ombrix::jobs
