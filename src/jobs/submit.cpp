#include "jobs/submit.h"

#include <spdlog/spdlog.h>

namespace ombrix::jobs {

SubmitAnswer submit(api::ApiClient& client, const std::string& body, const SubmitTiming& timing,
                    const WaitFunction& wait, const api::AttemptWatch& on_attempt) {
    auto delay = timing.first_delay;
    int repeats = 0;
    bool waited_for_limit = false;
    SubmitAnswer answer;
    const auto tell = [&](std::uint32_t number, std::optional<std::chrono::milliseconds> pause) {
        if (!on_attempt) return;
        api::Attempt attempt{.request = "POST /completed",
                             .number = static_cast<int>(number),
                             .of = timing.retries + 1 + (waited_for_limit ? 1 : 0),
                             .next_at = std::nullopt};
        if (pause) attempt.next_at = std::chrono::system_clock::now() + *pause;
        on_attempt(attempt);
    };
    for (std::uint32_t attempts = 1;; ++attempts) {
        if (attempts > 1) tell(attempts, std::nullopt);
        static_cast<api::Response<api::CompletedAnswer>&>(answer) = client.post_completed(body);
        answer.attempts = attempts;
        std::chrono::milliseconds pause{};
        std::string announcement;
        const auto outcome = answer.outcome;
        if (outcome == api::Outcome::unreachable || outcome == api::Outcome::server_error) {
            if (repeats >= timing.retries) return answer;
            ++repeats;
            announcement = fmt::format("{}; sending again in {} ms ({} of {})", answer.message,
                                       delay.count(), repeats, timing.retries);
            pause = delay;
            delay *= 2;
        } else if (outcome == api::Outcome::rate_limited && !waited_for_limit) {
            announcement = fmt::format(
                "{}; sending again in {} s", answer.message,
                std::chrono::duration_cast<std::chrono::seconds>(timing.rate_limit_delay).count());
            waited_for_limit = true;
            pause = timing.rate_limit_delay;
        } else {
            return answer;
        }
        // A send cut off by Stop or shutdown announces no repeat it will never make.
        const bool going_on = wait(std::chrono::milliseconds::zero());
        if (going_on) {
            spdlog::warn(announcement);
            tell(attempts, pause);
        }
        if (!going_on || !wait(pause)) {
            answer.interrupted = true;
            return answer;
        }
    }
}

}  // namespace ombrix::jobs
