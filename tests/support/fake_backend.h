#pragma once
// A search backend for tests: runs a scripted search on the calling thread and records every
// job it was given. Thread-safe for one search at a time, like a real backend.

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compute/backend.h"

namespace ombrix::testing {

class FakeBackend : public compute::Backend {
public:
    using Script = std::function<compute::SearchResult(const compute::JobSpec&,
                                                       const compute::ProgressCallback&)>;

    explicit FakeBackend(Script script, std::vector<compute::DeviceInfo> devices = {})
        : script_(std::move(script)), devices_(std::move(devices)) {}

    // Reports the whole job done once, then returns `result` as complete.
    static Script returning(compute::SearchResult result) {
        return [result](const compute::JobSpec& spec, const compute::ProgressCallback& progress) {
            auto complete = result;
            complete.complete = true;
            if (progress) progress({compute::pairs_total(spec), compute::pairs_total(spec), {}});
            return complete;
        };
    }

    // Keeps reporting no progress until the callback answers false, like a long search.
    static Script until_stopped() {
        return [](const compute::JobSpec& spec, const compute::ProgressCallback& progress) {
            while (progress({0, compute::pairs_total(spec), {}})) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return compute::SearchResult{};
        };
    }

    static Script throwing(std::string message) {
        return [message](const compute::JobSpec&,
                         const compute::ProgressCallback&) -> compute::SearchResult {
            throw std::runtime_error(message);
        };
    }

    std::string description() const override { return "fake backend"; }
    std::vector<compute::DeviceInfo> detect_and_test() override { return devices_; }
    using compute::Backend::search;
    compute::SearchResult search(const compute::JobSpec& spec, compute::SearchLedger&,
                                 const compute::ProgressCallback& progress) override {
        {
            std::lock_guard guard(mutex_);
            specs_.push_back(spec);
        }
        return script_(spec, progress);
    }

    std::vector<compute::JobSpec> specs() const {
        std::lock_guard guard(mutex_);
        return specs_;
    }

private:
    Script script_;
    std::vector<compute::DeviceInfo> devices_;
    mutable std::mutex mutex_;
    std::vector<compute::JobSpec> specs_;
};

}  // namespace ombrix::testing
