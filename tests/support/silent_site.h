#pragma once
// A loopback port that takes TCP connections and never says a word, for a site that hangs in
// the connect or the TLS handshake. The destructor closes every socket.

#include <cstdint>
#include <string>

namespace ombrix::testing {

// Whether a socket of this machine towards loopback port `port` is in the kernel's TCP state
// (hex, as in /proc/net/tcp: "01" established, "02" connect sent, "08" closed by the far end
// and not yet by this one).
bool loopback_client_in(std::uint16_t port, const std::string& state);

class SilentSite {
  public:
    // `port` 0 takes a free one. With `queue_full` its one place in the queue is taken, so a
    // new connection is never even completed. Throws std::runtime_error when it cannot listen.
    explicit SilentSite(bool queue_full, std::uint16_t port = 0);
    ~SilentSite();
    SilentSite(const SilentSite&) = delete;
    SilentSite& operator=(const SilentSite&) = delete;

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // Whether a client's socket towards this port is in the kernel's TCP state. Ask for "02"
    // when the queue is full: the filler's own connection is established.
    bool has_client_in(const std::string& state) const { return loopback_client_in(port_, state); }

  private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace ombrix::testing
