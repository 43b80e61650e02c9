#pragma once
// Sends a packed body to the site, repeating it while the site cannot be reached and waiting
// once when it limits requests. Blocks the calling thread; the waits are the caller's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "api/client.h"
#include "jobs/records.h"

namespace ombrix::jobs {

struct SubmitAnswer : api::Response<api::CompletedAnswer> {
    std::uint32_t attempts = 0;
    bool interrupted = false;  // a wait answered false: stop, discard or shutdown
};

// Waits the given time; answers false when the wait was cut short and sending must end. A
// zero wait only asks whether sending may go on.
using WaitFunction = std::function<bool(std::chrono::milliseconds)>;

// `on_attempt` hears of each try after the first as it starts, and of each wait before one.
SubmitAnswer submit(api::ApiClient& client, const std::string& body, const SubmitTiming& timing,
                    const WaitFunction& wait, const api::AttemptWatch& on_attempt = {});

}  // namespace ombrix::jobs
