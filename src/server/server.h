#pragma once
// The program's only listener: the embedded page, three JSON documents and the page's
// WebSocket channel, served on one event-loop thread (the one that calls run). publish,
// request_stop, bound_port and client_count may be called from any thread; the sockets are
// only ever touched on the loop thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/address_checks.h"

namespace boost::asio::ssl {
class context;
}

namespace ombrix::server {

struct Config {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;                  // 0: a free port
    std::vector<std::string> allowed_hosts;  // DNS names served besides the address's own
    std::string version;
    std::string mode;  // "webview" or "host"; in host mode the address to open is printed
    // Asked of every request when the listener is not on a loopback address; when empty, a
    // fresh one is made at each run and printed in the address.
    std::string access_key;
    // Serves HTTPS and WSS when set.
    std::shared_ptr<boost::asio::ssl::context> tls;
    std::string devices;                                 // the devices message
    std::function<std::vector<std::string>()> greeting;  // state messages for a new page
    std::function<std::string()> backlog;                // the log backlog message
    // Handles one page command; returns the refusal, or the empty text.
    std::function<std::string(std::string_view type, std::string_view text)> on_command;
};

class Server {
  public:
    explicit Server(Config config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens and serves on the calling thread until stopped. True when it listened; false
    // when it could not, or when an earlier run already did (each written to stderr).
    bool run();
    void request_stop();
    // Sends the text to every connected page; dropped while the server is not running.
    void publish(std::string text);

    std::optional<std::uint16_t> bound_port() const;
    std::size_t client_count() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix::server
