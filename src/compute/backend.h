#pragma once
// A search backend: names itself, finds and tests its devices once, runs whole searches one at
// a time. Owned through the unique pointer its factory returns.

#include <memory>
#include <string>
#include <vector>

#include "compute/device_info.h"
#include "compute/job_spec.h"
#include "compute/search.h"
#include "compute/search_ledger.h"

namespace ombrix::compute {

class Backend {
  public:
    Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    virtual ~Backend() = default;

    virtual std::string description() const = 0;
    virtual std::vector<DeviceInfo> detect_and_test() = 0;
    // Scans the seeds `ledger` has not handed out yet and books every finished unit of work in
    // it, so that a stopped search can be taken up again from the ledger's state. The ledger
    // must be of `spec`. Throws std::invalid_argument for an invalid job, std::runtime_error when
    // it cannot run.
    virtual SearchResult search(const JobSpec& spec, SearchLedger& ledger,
                                const ProgressCallback& progress) = 0;

    // The whole search from its first seed.
    SearchResult search(const JobSpec& spec, const ProgressCallback& progress) {
        validate(spec);
        SearchLedger ledger(spec);
        return search(spec, ledger, progress);
    }
};

// The processor backend: every hardware thread, untested until detect_and_test.
std::unique_ptr<Backend> make_cpu_backend();
// The same on at most `max_threads` threads (0: every hardware thread), for tools.
std::unique_ptr<Backend> make_cpu_backend(unsigned max_threads);
// The same kept to scalar code when `allow_vectors` is false, for comparing the two.
std::unique_ptr<Backend> make_cpu_backend(unsigned max_threads, bool allow_vectors);

}  // namespace ombrix::compute
