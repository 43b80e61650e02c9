#pragma once
// Records what the program logs while it lives, for tests that check log lines. Attaches to
// spdlog's default logger and detaches when destroyed; safe to read while others log. The
// logger's sink list itself is not guarded: make the recorder before the threads that log start
// and destroy it after they are joined.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix::testing {

class LogRecorder {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };

    LogRecorder() : sink_(std::make_shared<Sink>()) {
        spdlog::default_logger()->sinks().push_back(sink_);
    }
    ~LogRecorder() {
        auto& sinks = spdlog::default_logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<Line> lines() const { return sink_->lines(); }

    // The texts logged at `level`, in order.
    std::vector<std::string> texts(spdlog::level::level_enum level) const {
        std::vector<std::string> found;
        for (const auto& line : lines()) {
            if (line.level == level) found.push_back(line.text);
        }
        return found;
    }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<Line> lines() {
            std::lock_guard guard(mutex_);
            return lines_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            lines_.push_back(
                {message.level, std::string(message.payload.data(), message.payload.size())});
        }
        void flush_() override {}

    private:
        std::vector<Line> lines_;
    };

    std::shared_ptr<Sink> sink_;
};

}  // namespace ombrix::testing
