#pragma once
// A job session on a fake backend that finds what a test scripts, for the session's tests:
// the device it names, the results it finds, the site's receipt for them.

#include <fmt/format.h>

#include <memory>
#include <string>

#include "jobs/session_fixture.h"
#include "support/fake_backend.h"
#include "support/log_recorder.h"

namespace ombrix::jobs {

inline compute::DeviceInfo test_gpu(int index, std::string name) {
    compute::DeviceInfo device(index);
    device.name = std::move(name);
    device.compatible = true;
    device.status = "Seed test passed";
    return device;
}

// Two candidates on the first list; the second list stays empty.
inline compute::SearchResult two_candidates() {
    return {.lists = {{{5, 0, 0.0}, {6, 1, 0.0}}, {}}, .complete = true};
}

inline api::Response<api::CompletedAnswer> receipt(std::size_t rejected = 0) {
    api::CompletedAnswer answer{
        .ingest_id = 41, .stored_in = "public", .received = 2, .saved = 2, .rejected = {}};
    for (std::size_t i = 0; i < rejected; ++i) {
        answer.rejected.push_back({.index = i,
                                   .seed = static_cast<std::uint32_t>(i),
                                   .offset = std::nullopt,
                                   .reason = fmt::format("reason {}", i)});
    }
    return testing::ok_response(answer);
}

class FakeJob : public SessionHarness {
  public:
    // The job's thread logs until the session is gone, so the recorder must outlive it.
    ~FakeJob() { session_.reset(); }

    testing::FakeBackend& use_backend(
        testing::FakeBackend::Script script, SubmitTiming timing = SessionHarness::fast_timing(),
        std::chrono::milliseconds progress_interval = std::chrono::milliseconds(500)) {
        auto backend = std::make_unique<testing::FakeBackend>(std::move(script));
        testing::FakeBackend& fake = *backend;
        make_session(std::move(backend), {test_gpu(0, "GPU Zero")}, timing, progress_interval);
        return fake;
    }

    testing::LogRecorder log_;
};

}  // namespace ombrix::jobs
