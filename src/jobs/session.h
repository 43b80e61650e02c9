#pragma once
// Runs one job at a time on a thread of its own, from the page's start request to results sent
// to the site. Every public operation is safe from any thread and answers at once, publishing
// its change before it returns; only shutdown waits, for the job's thread and the site requests
// it left running. Hooks are called one at a time, without the session's lock held; from a
// hook only stop and status may be called back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "compute/backend.h"
#include "compute/device_info.h"
#include "jobs/kept_work.h"
#include "jobs/records.h"

namespace ombrix::compute {
class GpuMonitor;
}  // namespace ombrix::compute

namespace ombrix::jobs {

class JobSession {
  public:
    // The backend, the client and the monitor are not owned and must outlive the session.
    struct Config {
        compute::Backend* backend = nullptr;  // never null
        api::ApiClient& client;
        std::vector<compute::DeviceInfo> devices;  // the devices the backend uses
        SubmitTiming timing;
        std::chrono::milliseconds progress_interval{500};
        unsigned recompute_threads = 0;  // 0: one per hardware thread
        compute::GpuMonitor* monitor = nullptr;
        // Where restore points and unsent results are kept; nothing: they are not kept.
        std::optional<std::filesystem::path> kept_folder;
        std::chrono::milliseconds checkpoint_interval{60'000};
        // Where each method's measured rate is kept; nothing: for this run only.
        std::optional<std::filesystem::path> rates_file;
    };

    struct Hooks {
        std::function<api::Response<api::User>()> check_user;
        // The game of that id among those the site listed last.
        std::function<std::optional<api::Game>(std::int64_t game_id)> find_game;
        std::function<api::Response<std::vector<api::Drawing>>(std::int64_t game_id)>
            fetch_drawings;
        std::function<void(const JobStatus&)> on_status;
        // Null when there are no results.
        std::function<void(const JobResults*)> on_results;
        // The site refused the results until this version is updated; may be empty.
        std::function<void(const api::Response<api::CompletedAnswer>&)> update_required;
    };

    JobSession(Config config, Hooks hooks);
    JobSession(const JobSession&) = delete;
    JobSession& operator=(const JobSession&) = delete;
    ~JobSession();

    // Asked under the session's lock once the session itself would start: a non-empty answer
    // refuses the start with that text, so no change elsewhere can slip in between.
    using Admission = std::function<std::string()>;

    // Each answers an empty string when accepted, else the refusal for the page.
    std::string start(const StartRequest& request, const Admission& admit = {});
    std::string stop();
    std::string retry_submit();
    std::string new_job();
    // Closes unsent results without dropping them: they join the kept sets, offered while
    // other jobs run.
    std::string keep_unsent();

    // Forgets the job and its results at once; whatever still runs ends unheeded. Never refused.
    void discard();

    // Shows the account's interrupted search and unsent results kept from an earlier run or
    // job; work filed under the account's former name moves to its key first.
    void offer_kept(const KeptOwner& owner);
    // Takes up the stopped or interrupted search where it stood, on this run's devices.
    std::string resume(const Admission& admit = {});
    // Forgets the stopped or interrupted search and its restore point.
    std::string discard_search();
    // Sends the unsent results kept from an earlier run again.
    std::string retry_unsent(const Admission& admit = {});
    std::string discard_unsent();
    JobStatus status() const;
    // Ends the job or the submission at its next check and joins its threads, the site requests
    // included (cancel the client first, so they end at once). Idempotent.
    void shutdown();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix::jobs
