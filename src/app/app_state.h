#pragma once
// What the page talks to: the token, the account, the games and drawings, the update notice
// and the job, kept as the last message of each kind and published on every change. greeting
// and on_command are safe from any thread; start and shutdown belong to the owner. Whatever
// asks the site runs on one worker thread, so a command never waits for the site. The publish
// function is never called under the state's lock.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "auth/token.h"
#include "compute/backend.h"
#include "compute/device_info.h"
#include "jobs/records.h"

namespace ombrix::compute {
class GpuMonitor;
}  // namespace ombrix::compute

namespace ombrix::app {

class AppState {
  public:
    struct JobSettings {
        jobs::SubmitTiming timing;
        std::chrono::milliseconds progress_interval{500};
        unsigned recompute_threads = 0;
        std::chrono::milliseconds checkpoint_interval{60'000};
    };

    // The backend and the monitor are not owned and must outlive the state.
    struct Config {
        std::optional<std::filesystem::path> token_file;  // nothing: tokens are not saved
        compute::Backend* backend = nullptr;  // null: no device is usable, no job can run
        std::vector<compute::DeviceInfo> devices;
        std::function<bool(const std::string& url)> open_link;  // empty in host-only mode
        JobSettings job_settings;
        compute::GpuMonitor* monitor = nullptr;
        // Where interrupted searches and unsent results are kept; nothing: they are not.
        std::optional<std::filesystem::path> kept_folder;
        // Where each method's measured rate is kept; nothing: for this run only.
        std::optional<std::filesystem::path> rates_file;
    };

    using Publish = std::function<void(const std::string& message)>;

    // The client must outlive the state. Starts no thread.
    AppState(api::ApiClient& client, auth::Token token, Config config, Publish publish);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState();

    // Hands the token to the client, starts the worker and queues the first account check.
    void start();
    // Stops the worker, cancels the client for good and shuts the job down. Idempotent.
    void shutdown();

    // The kept messages for a page that has just connected: update, auth, user, rules, games,
    // drawings, job, results.
    std::vector<std::string> greeting() const;
    // Empty when accepted, otherwise the sentence for the page. Never throws for a bad command.
    std::string on_command(std::string_view type, std::string_view text);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix::app
