#pragma once
// The program's one logger, "ombrix", installed as spdlog's default: console, optional file,
// and the page sink that publishes every entry to the connected pages and keeps a backlog.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ombrix::log {

struct Config {
    bool verbose = false;
    std::filesystem::path file;  // empty: no log file
};

// The page sink as the rest of the program sees it. Thread-safe.
class WebLog {
public:
    virtual ~WebLog() = default;
    // Two empty functions detach the sink from the server.
    virtual void attach(std::function<void(const std::string&)> publish,
                        std::function<bool()> has_listeners) = 0;
    virtual std::string backlog_message() = 0;
};

// Throws std::runtime_error when the log file cannot be opened.
std::shared_ptr<WebLog> init(const Config& config);

}  // namespace ombrix::log
