#include "jobs/search_restore.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace ombrix::jobs {

SearchRestore::SearchRestore(const compute::JobSpec& spec, const SearchContext& context,
                             const KeptWork* work, const std::optional<KeptSearch>& from,
                             std::chrono::steady_clock::duration interval) {
    checkpoint::Checkpoint job{spec, context_text(context), {}, 0.0, 0, 0};
    if (from) {
        job.state = from->checkpoint.state;
        job.search_id = from->checkpoint.search_id;
        earlier_seconds_ = from->checkpoint.processing_seconds;
    }
    ledger_ = std::make_unique<compute::SearchLedger>(spec, job.state);
    if (!work) return;
    try {
        work->prepare();
    } catch (const std::filesystem::filesystem_error&) {
        // The first save fails the same way and warns.
    }
    keeper_.emplace(work->search_file(context.owner), std::move(job), interval, *ledger_,
                    from.has_value());
}

std::string SearchRestore::offer(double run_seconds) { return save(true, run_seconds); }

std::string SearchRestore::save_now(double run_seconds) { return save(false, run_seconds); }

bool SearchRestore::kept() { return keeper_ && keeper_->holds_search(); }

std::string SearchRestore::save(bool only_if_due, double run_seconds) {
    if (!keeper_) return {};
    const double seconds = earlier_seconds_ + run_seconds;
    try {
        if (only_if_due) {
            keeper_->save_if_due(seconds);
        } else {
            keeper_->save_now(seconds);
        }
        return {};
    } catch (const std::filesystem::filesystem_error& error) {
        std::lock_guard lock(mutex_);
        if (warned_) return {};
        warned_ = true;
        spdlog::warn("The search cannot keep a restore point: {}", error.what());
        return fmt::format("The search cannot keep a restore point ({}); it goes on without one.",
                           error.code().message());
    }
}

}  // namespace ombrix::jobs
