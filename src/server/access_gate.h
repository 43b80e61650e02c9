#pragma once
// What a listener beyond loopback asks of every request: its access key, in the address
// ("?key=") on the first visit and in a cookie after it, so that the key leaves the address
// bar and the history at once. The cookie's name carries the port, since browsers share
// cookies between the ports of one host. Pure; safe from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ombrix::server {

class AccessGate {
  public:
    enum class Verdict {
        admitted,
        admitted_by_address,  // the key came in the address: it should be traded for the cookie
        refused,
    };

    // A gate that asks nothing, as on a loopback address.
    AccessGate() = default;
    // `secure`: the page is served over TLS, so the cookie is never sent in the clear.
    AccessGate(std::string key, std::uint16_t port, bool secure);

    bool asks_key() const { return !key_.empty(); }
    // `cookie_fields`: the value of every Cookie field of the request.
    Verdict check(std::string_view target, std::span<const std::string_view> cookie_fields) const;
    // The Set-Cookie value that admits this browser from now on.
    std::string cookie() const;

  private:
    bool cookie_admits(std::string_view field) const;

    std::string key_;
    std::string cookie_name_;
    bool secure_ = false;
};

// The request target with every "key" parameter taken out of its query, for the redirect that
// follows the trade. Always a path on this server: a target that a browser would read as
// another host's ("//host/", "/\\host/", "http://host/") gives "/".
std::string without_key(std::string_view target);

}  // namespace ombrix::server
