#pragma once
// What host mode prints at start: the addresses a browser can open the page by, the access
// key in them when the listener asks one.

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::server {

// The host as written, in brackets when it is an IPv6 address without them.
std::string printable_host(std::string_view host);

// The hosts of the page's addresses, ready to go between "://" and ":port": the configured
// one, or for a listener on every address each address of this computer's interfaces that
// are up (link-local ones left out, as a browser cannot use them without a zone), loopback
// last.
std::vector<std::string> page_hosts(std::string_view configured_host,
                                    const boost::asio::ip::address& bound);

}  // namespace ombrix::server
