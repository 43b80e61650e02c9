#pragma once
// Turns log messages into the page's JSON entries; the base sink's mutex serializes every
// call, so publish runs under it (the sink's mutex comes before the server's).

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "log/log.h"

namespace ombrix::log {

inline constexpr std::size_t kBacklogLimit = 500;

class WebSink final : public spdlog::sinks::base_sink<std::mutex>, public WebLog {
public:
    void attach(std::function<void(const std::string&)> publish,
                std::function<bool()> has_listeners) override;
    std::string backlog_message() override;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::function<void(const std::string&)> publish_;
    std::function<bool()> has_listeners_;
    std::deque<std::string> backlog_;
};

// The page's JSON entry for one message: compact, keys sorted, invalid UTF-8 replaced.
std::string log_entry(const spdlog::details::log_msg& msg);

}  // namespace ombrix::log
