/*
 * Turns each log message into a JSON entry, publishes it if a page is listening, and keeps it in a
 * bounded backlog for pages that connect later.
 */
#include "log/web_sink.h"

#include <chrono>
#include <ctime>

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

namespace ombrix::log {

std::string log_entry(const spdlog::details::log_msg& msg) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(msg.time);
    const auto level = spdlog::level::to_string_view(msg.level);
    nlohmann::json entry = {
        {"type", "log"},
        {"time", fmt::format("{:%H:%M:%S}", fmt::localtime(seconds))},
        {"level", std::string(level.data(), level.size())},
        {"message", std::string(msg.payload.data(), msg.payload.size())},
    };
    // The default handler would throw on invalid UTF-8, and one bad message would then lose its
    // entry.
    return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WebSink::attach(std::function<void(const std::string&)> publish,
                     std::function<bool()> has_listeners) {
    std::lock_guard lock(mutex_);
    publish_ = std::move(publish);
    has_listeners_ = std::move(has_listeners);
}

std::string WebSink::backlog_message() {
    std::lock_guard lock(mutex_);
    // The entries are already JSON text, so they are joined with commas instead of being parsed
    // again.
    std::string message = R"({"type":"logs","entries":[)";
    for (std::size_t i = 0; i < backlog_.size(); ++i) {
        if (i > 0) message += ',';
        message += backlog_[i];
    }
    message += "]}";
    return message;
}

void WebSink::sink_it_(const spdlog::details::log_msg& msg) {
    std::string entry = log_entry(msg);
    // The sink's mutex is held here and is not recursive, so neither callback may log through this
    // logger.
    if (publish_ && has_listeners_ && has_listeners_()) publish_(entry);
    backlog_.push_back(std::move(entry));
    if (backlog_.size() > kBacklogLimit) backlog_.pop_front();
}

}  // namespace ombrix::log
