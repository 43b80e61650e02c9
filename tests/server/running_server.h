#pragma once
// A server::Server running on a thread of its own for one test, on a free loopback port;
// stopped and joined when the object goes.

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "server/server.h"

namespace ombrix::testing {

inline server::Config test_config() {
    server::Config config;
    config.host = "127.0.0.1";
    config.port = 0;
    config.version = "1.0.0";
    config.mode = "host";
    config.devices = R"({"backend":"test","cpu_fallback":true,"devices":[],"type":"devices"})";
    return config;
}

class RunningServer {
  public:
    explicit RunningServer(server::Config config = test_config()) : server_(std::move(config)) {
        thread_ = std::thread([this] { ran_ = server_.run(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.bound_port()) {
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                throw std::runtime_error("the server did not start listening");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~RunningServer() { stop(); }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    server::Server& server() { return server_; }
    std::uint16_t port() const { return *server_.bound_port(); }
    // Stops the server and returns what run answered.
    bool stop() {
        server_.request_stop();
        if (thread_.joinable()) thread_.join();
        return ran_;
    }
    // Waits until `count` pages are connected; false on time-out.
    bool wait_for_clients(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server_.client_count() != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

  private:
    server::Server server_;
    std::thread thread_;
    bool ran_ = false;
};

}  // namespace ombrix::testing
