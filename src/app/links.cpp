/*
 * Accepts or refuses a link by its length, its beginning and the characters in it, without
 * decoding it or opening it. Both checks rest on only_from, which lets through ASCII letters,
 * digits and the extra characters its caller names.
 */
#include "app/links.h"

#include <string>

#include "api/client.h"

namespace ombrix::app {
namespace {

constexpr std::size_t kMaxLinkLength = 2048;
constexpr std::size_t kMinSiteLinkLength = 26;
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool only_from(std::string_view text, std::string_view allowed_extra) {
    for (const char c : text) {
        if (kAlphanumeric.find(c) == std::string_view::npos &&
            allowed_extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool path_characters(std::string_view text) { return only_from(text, "-._~/?#=&%+"); }

}  // namespace

bool https_link(std::string_view link) {
    if (link.size() <= kHttps.size() || link.size() > kMaxLinkLength) return false;
    if (!link.starts_with(kHttps)) return false;
    const auto rest = link.substr(kHttps.size());
    const auto host_end = rest.find_first_of("/?#");
    // Without a slash, question mark or hash, host_end is npos and the host is all of the rest.
    const auto host = rest.substr(0, host_end);
    // The @ sign is not among the extras, so a user part before the host is refused.
    if (host.empty() || host.front() == ':' || !only_from(host, "-.:")) return false;
    return host_end == std::string_view::npos || path_characters(rest.substr(host_end));
}

bool site_link(std::string_view link) {
    if (link.size() < kMinSiteLinkLength || link.size() > kMaxLinkLength) return false;
    // The added slash ends the host, so a longer host that merely begins with the base address
    // does not match.
    const std::string prefix = std::string(api::base_url()) + "/";
    return link.starts_with(prefix) && path_characters(link.substr(prefix.size()));
}

}  // namespace ombrix::app
