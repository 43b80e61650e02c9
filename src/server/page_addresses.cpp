/*
 * Works out which hosts to print in the page's addresses. A listener on one address yields the
 * configured host as it was given; a listener on every address yields what the running interfaces
 * carry, filtered and without repeats, followed by loopback.
 */
#include "server/page_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace ombrix::server {
namespace {

namespace ip = boost::asio::ip;

struct InterfacesFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// Gives nothing for an entry without an address, for families other than IP, and for IPv6 when the
// listener is IPv4 and could not be reached that way.
std::optional<ip::address> address_of(const sockaddr* socket_address, bool with_ipv6) {
    if (socket_address == nullptr) return std::nullopt;
    if (socket_address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(socket_address);
        // The socket structure holds the address in network byte order, while address_v4 takes a
        // number in host order.
        return ip::address_v4(ntohl(v4->sin_addr.s_addr));
    }
    if (socket_address->sa_family == AF_INET6 && with_ipv6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(socket_address);
        ip::address_v6::bytes_type bytes;
        std::copy_n(v6->sin6_addr.s6_addr, bytes.size(), bytes.begin());
        return ip::address_v6(bytes);
    }
    return std::nullopt;
}

bool link_local(const ip::address& address) {
    if (address.is_v6()) return address.to_v6().is_link_local();
    const auto bytes = address.to_v4().to_bytes();
    return bytes[0] == 169 && bytes[1] == 254;
}

}  // namespace

std::string printable_host(std::string_view host) {
    // A colon is taken as the mark of IPv6, so the host must come without a port: "::1" becomes
    // "[::1]", but "localhost:8080" would be bracketed as well.
    if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
        return "[" + std::string(host) + "]";
    }
    return std::string(host);
}

std::vector<std::string> page_hosts(std::string_view configured_host, const ip::address& bound) {
    if (!bound.is_unspecified()) return {printable_host(configured_host)};
    std::vector<std::string> hosts;
    ifaddrs* raw = nullptr;
    // When the interfaces cannot be listed, the result is the loopback address alone, so it is not
    // empty.
    if (getifaddrs(&raw) == 0) {
        const std::unique_ptr<ifaddrs, InterfacesFree> list(raw);
        for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
            if ((entry->ifa_flags & IFF_UP) == 0) continue;
            const auto address = address_of(entry->ifa_addr, bound.is_v6());
            // Loopback is skipped here because it is added once, after the loop.
            if (!address || address->is_loopback() || link_local(*address)) continue;
            auto host = printable_host(address->to_string());
            if (std::ranges::find(hosts, host) == hosts.end()) hosts.push_back(std::move(host));
        }
    }
    hosts.push_back(bound.is_v6() ? "[::1]" : "127.0.0.1");
    return hosts;
}

}  // namespace ombrix::server
