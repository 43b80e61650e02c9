#pragma once
// A recording publish function for the application state: keeps every message in order and,
// at each publication, checks from another thread that the state lock is free and that the
// text is already the kept message of its kind (store, then publish). Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_state.h"

namespace ombrix::app {

class PageRecorder {
  public:
    static constexpr auto kWait = std::chrono::seconds(20);

    AppState::Publish publish() {
        return [this](const std::string& text) { record(text); };
    }
    // Checks begin once the state exists; it must outlive every publication.
    void watch(const AppState* state) { state_ = state; }

    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<std::string> faults() const {
        std::lock_guard lock(mutex_);
        return faults_;
    }
    std::size_t count() const { return texts().size(); }

    // The messages of one type, parsed, in order.
    std::vector<nlohmann::json> of_type(const std::string& type, std::size_t from = 0) const {
        std::vector<nlohmann::json> found;
        const auto all = texts();
        for (std::size_t i = from; i < all.size(); ++i) {
            auto message = nlohmann::json::parse(all[i]);
            if (message["type"] == type) found.push_back(std::move(message));
        }
        return found;
    }

    // Waits until a message published at index `from` or later satisfies `match`; returns it,
    // or null after kWait.
    nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& match,
                            std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        nlohmann::json found;
        published_.wait_for(lock, kWait, [&] {
            for (std::size_t i = from; i < texts_.size(); ++i) {
                auto message = nlohmann::json::parse(texts_[i]);
                if (match(message)) {
                    found = std::move(message);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    nlohmann::json wait_for_type(const std::string& type, std::size_t from = 0) {
        return wait_for([&type](const nlohmann::json& m) { return m["type"] == type; }, from);
    }

  private:
    static std::size_t greeting_index(const std::string& type) {
        static const std::vector<std::string> order{"update", "auth",     "user", "rules",
                                                    "games",  "drawings", "job",  "results"};
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (order[i] == type) return i;
        }
        return order.size();
    }

    void record(const std::string& text) {
        if (state_ != nullptr) check_kept(text);
        {
            std::lock_guard lock(mutex_);
            texts_.push_back(text);
        }
        published_.notify_all();
    }

    // greeting() takes the state lock: from another thread it completes only if the
    // publishing thread does not hold that lock.
    void check_kept(const std::string& text) {
        auto kept = std::async(std::launch::async, [this] { return state_->greeting(); });
        if (kept.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            add_fault("published under the state lock: " + text);
            // Its destructor would wait for the lock this very publication holds.
            std::lock_guard lock(mutex_);
            stalled_.push_back(std::move(kept));
            return;
        }
        const auto index = greeting_index(nlohmann::json::parse(text)["type"]);
        const auto greeting = kept.get();
        if (index >= greeting.size() || greeting[index] != text) {
            add_fault("published before it was kept: " + text);
        }
    }

    void add_fault(std::string fault) {
        std::lock_guard lock(mutex_);
        faults_.push_back(std::move(fault));
    }

    const AppState* state_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable published_;
    std::vector<std::string> texts_;
    std::vector<std::string> faults_;
    std::vector<std::future<std::vector<std::string>>> stalled_;
};

}  // namespace ombrix::app
