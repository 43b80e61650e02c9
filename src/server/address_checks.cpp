/*
 * Decides whether a request's Host and Origin headers fit the address the server listens on.
 * host_allowed takes port and brackets off the header with host_of, tries the allowed names, and
 * only then applies the rule for the listening address. origin_allowed compares the origin with
 * the Host header alone, so it proves something only once host_allowed has accepted that header.
 */
#include "server/address_checks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace ombrix::server {
namespace {

constexpr std::size_t kPrintableOriginLimit = 120;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool all_digits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The host part of a Host header, or nothing when the header is malformed.
std::optional<std::string_view> host_of(std::string_view header) {
    // An IPv6 host has colons of its own, so a port is looked for only after the closing bracket:
    // "[::1]:8080" gives "::1".
    if (header.starts_with('[')) {
        const auto close = header.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const auto rest = header.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && all_digits(rest.substr(1)))) {
            return std::nullopt;
        }
        return header.substr(1, close - 1);
    }
    const auto colon = header.rfind(':');
    if (colon == std::string_view::npos) return header;
    // An empty port passes, since all_digits is true of empty text: "localhost:" gives
    // "localhost".
    if (!all_digits(header.substr(colon + 1))) return std::nullopt;
    return header.substr(0, colon);
}

bool is_loopback_ipv4(std::string_view text) {
    int parts = 0;
    while (true) {
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        // Three digits at most, so `value` cannot overflow. "127.1" gets through the loop but ends
        // with two parts and is turned down below.
        if (part.empty() || part.size() > 3 || !all_digits(part)) return false;
        int value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts == 4;
}

bool name_allowed(std::string_view host, std::span<const std::string> allowed_names) {
    return std::ranges::any_of(allowed_names, [host](std::string_view name) {
        if (!name.starts_with('.')) return equal_ignoring_ascii_case(host, name);
        // ".example.org" takes "example.org" and "a.example.org". The ending is compared with its
        // dot, so "badexample.org" stays out.
        return equal_ignoring_ascii_case(host, name.substr(1)) ||
               (host.size() > name.size() &&
                equal_ignoring_ascii_case(host.substr(host.size() - name.size()), name));
    });
}

}  // namespace

bool is_ip_address(std::string_view text) {
    // inet_pton needs a terminated string, which a view does not promise.
    const std::string address(text);
    unsigned char bytes[16];
    return inet_pton(AF_INET, address.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

bool is_loopback(std::string_view text) {
    return text == "::1" || equal_ignoring_ascii_case(text, "localhost") || is_loopback_ipv4(text);
}

bool host_allowed(std::string_view listen_host, std::string_view host_header,
                  std::span<const std::string> allowed_names) {
    // host_of returns an IPv6 host without brackets, so the configured one must lose them too or
    // the two would never be equal.
    if (listen_host.size() > 1 && listen_host.starts_with('[') && listen_host.ends_with(']')) {
        listen_host = listen_host.substr(1, listen_host.size() - 2);
    }
    const auto host = host_of(host_header);
    if (!host || host->empty()) return false;
    if (name_allowed(*host, allowed_names)) return true;
    if (listen_host == "0.0.0.0" || listen_host == "::") {
        return is_ip_address(*host) || is_loopback(*host);
    }
    if (is_loopback(listen_host)) return is_loopback(*host);
    return equal_ignoring_ascii_case(*host, listen_host);
}

bool origin_allowed(std::string_view host_header, std::string_view origin, bool secure) {
    const std::string_view scheme = secure ? "https://" : "http://";
    // The length test comes first: it keeps the substr calls in range. The port takes part in the
    // comparison, so a page from another port of the same host is refused.
    return !host_header.empty() && origin.size() == scheme.size() + host_header.size() &&
           equal_ignoring_ascii_case(origin.substr(0, scheme.size()), scheme) &&
           equal_ignoring_ascii_case(origin.substr(scheme.size()), host_header);
}

std::string printable_origin(std::string_view origin) {
    std::string text(origin.substr(0, kPrintableOriginLimit));
    // Bytes above 127 are replaced whether char is signed (negative, so below 32) or unsigned
    // (above 126).
    std::ranges::replace_if(
        text, [](char c) { return c < 32 || c > 126; }, '?');
    if (origin.size() > kPrintableOriginLimit) text += "...";
    return text;
}

}  // namespace ombrix::server
