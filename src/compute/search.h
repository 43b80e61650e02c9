#pragma once
// The records a search hands back: its progress while it runs and its ranked lists at the end.

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "compute/search_ledger.h"
#include "compute/top_list.h"

namespace ombrix::compute {

// Per-device counters of a GPU search; a processor search reports none.
struct DeviceProgress {
    int device = 0;
    std::uint64_t pairs_done = 0;
    double busy_seconds = 0.0;
};

struct Progress {
    std::uint64_t pairs_done = 0;
    std::uint64_t pairs_total = 0;
    std::vector<DeviceProgress> devices;
};

// Answers false to stop the search. Called from search threads, never concurrently.
using ProgressCallback = std::function<bool(const Progress&)>;

struct SearchResult {
    std::vector<std::vector<Candidate>> lists;  // per ranked list, best first
    bool complete = false;                      // false: stopped early, and lists is empty
};

// Ends a search whose workers have all been joined: rethrows the first worker's failure, else
// hands back the ledger's lists unless the search was stopped.
inline SearchResult finish_search(const std::vector<std::exception_ptr>& failures, bool stopped,
                                  const SearchLedger& ledger) {
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    SearchResult result;
    result.complete = !stopped;
    if (result.complete) result.lists = ledger.lists();
    return result;
}

}  // namespace ombrix::compute
