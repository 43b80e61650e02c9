#pragma once
// The two checks that keep other web sites and other hosts' names away from the interface:
// the Host header must name the address the server listens on, and a WebSocket must come
// from a page the server served. Pure functions, safe from any thread.

#include <span>
#include <string>
#include <string_view>

namespace ombrix::server {

// Whether a request's Host header names `listen_host`: any IP address or loopback name when
// listening on all addresses, any loopback name when listening on a loopback address. A name
// in `allowed_names` is always served; one that starts with a dot also serves the names
// under it. Any other DNS name is refused, so a page whose name was rebound to this computer
// cannot reach the interface.
bool host_allowed(std::string_view listen_host, std::string_view host_header,
                  std::span<const std::string> allowed_names = {});

// Whether a WebSocket's Origin is "http://" followed by its Host header, or "https://" when
// the page is served over TLS (`secure`).
bool origin_allowed(std::string_view host_header, std::string_view origin, bool secure);

// "::1", "localhost" in any case, or a dotted four-part address 127.x.x.x.
bool is_loopback(std::string_view text);

// An IPv4 address in dotted four-part form, or an IPv6 address (without brackets).
bool is_ip_address(std::string_view text);

// At most 120 bytes of a header as printable ASCII, for the log.
std::string printable_origin(std::string_view origin);

}  // namespace ombrix::server
