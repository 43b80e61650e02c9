#pragma once
// What the loop thread knows while the server runs: the configuration and fixed texts, every
// open socket (so a stop can end them all), and the pages subscribed to the events topic.
// Used only on the loop thread; the client count is the one thing other threads read.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "server/access_gate.h"
#include "server/server.h"

namespace ombrix::server {

// A socket the loop serves, HTTP or WebSocket, in whatever phase.
class Connection {
  public:
    virtual ~Connection() = default;
    // Ends the connection because the server stops; completes asynchronously.
    virtual void shut_down() = 0;
};

// A WebSocket page that receives every published message.
class Page {
  public:
    virtual ~Page() = default;
    virtual void deliver(const std::shared_ptr<const std::string>& text) = 0;
};

class Hub {
  public:
    Hub(const Config& config, std::atomic<std::size_t>& client_count);
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    const Config& config() const { return config_; }
    const std::string& hello() const { return hello_; }
    const std::string& status() const { return status_; }
    bool stopping() const { return stopping_; }
    bool secure() const { return config_.tls != nullptr; }
    // Set once the listener knows whether it is on a loopback address, before it accepts.
    const AccessGate& gate() const { return gate_; }
    void guard_with(AccessGate gate) { gate_ = std::move(gate); }

    // Connections register for their whole life, pages from open to close.
    void track(Connection* connection) { connections_.insert(connection); }
    void untrack(Connection* connection) { connections_.erase(connection); }
    void join(Page* page);
    void leave(Page* page);

    void publish(const std::shared_ptr<const std::string>& text);
    // Ends every connection and forgets every page; later arrivals are refused.
    void shut_down_all();

  private:
    void update_count() { client_count_.store(pages_.size()); }

    const Config& config_;
    const std::string hello_;
    const std::string status_;
    std::atomic<std::size_t>& client_count_;
    std::unordered_set<Connection*> connections_;
    std::unordered_set<Page*> pages_;
    AccessGate gate_;
    bool stopping_ = false;
};

}  // namespace ombrix::server
