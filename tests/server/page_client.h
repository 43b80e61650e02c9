#pragma once
// Clients for the local server in tests and benchmarks: a WebSocket page on Beast and raw
// HTTP exchanges. Each object is used from one thread; every wait is bounded.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace ombrix::testing {

// Where a client connects: an address of this machine, over TLS when `tls` is set (the
// server's certificate is then checked against it, for this address).
struct Peer {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    boost::asio::ssl::context* tls = nullptr;
};

struct PageOptions {
    std::string host;    // the Host header; empty: the peer's address and port
    std::string origin;  // empty: "http://" (or "https://") + host
    std::string cookie;  // the Cookie header; none when empty
    std::string target = "/ws";
    bool offer_deflate = false;
    int receive_buffer = 0;  // SO_RCVBUF before connecting; 0 leaves the system's
};

class PageClient {
  public:
    // Connects and completes the upgrade; throws when the server refuses it.
    PageClient(std::uint16_t port, const PageOptions& options = {});
    PageClient(const Peer& peer, const PageOptions& options = {});
    ~PageClient();
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    void send(std::string_view text, bool binary = false);
    // The next message, or nothing when none came in time or the connection ended.
    std::optional<std::string> receive(std::chrono::milliseconds timeout);
    // True once the server has closed the connection; the close code and reason it sent.
    bool closed() const;
    int close_code() const;
    std::string close_reason() const;
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct HttpReply {
    int status = 0;
    std::string content_type;
    std::string cache_control;
    std::string location;
    std::string set_cookie;
    std::string body;
    std::string head;  // the status line and headers as received
};

// Sends `request` as written and reads one answer; nothing when the server closed the
// connection without one or took longer than the timeout.
std::optional<HttpReply> http_exchange(std::uint16_t port, std::string_view request,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
std::optional<HttpReply> http_exchange(const Peer& peer, std::string_view request,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

// "address:port", with the address in brackets when it is IPv6.
std::string host_header(const Peer& peer);

// GET `target` with the given Host header (none when empty).
std::optional<HttpReply> http_get(std::uint16_t port, std::string_view target,
                                  std::string_view host);

// Writes raw bytes to a fresh connection, ends its sending side, and reads whatever comes
// back until the server closes it or the timeout passes. For input without a proper answer.
std::string raw_exchange(std::uint16_t port, std::string_view bytes,
                         std::chrono::milliseconds timeout);

}  // namespace ombrix::testing
