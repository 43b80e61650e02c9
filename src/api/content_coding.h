#pragma once
// The content codings of the site's exchanges, done here rather than by the HTTP library:
// a deflate answer may come with or without its zlib wrapper, and one that cannot be read
// must count as an answer that arrived, not as a failed connection.

#include <optional>
#include <string>
#include <string_view>

namespace ombrix::api {

// What the client announces in Accept-Encoding: every coding `decode` reads.
inline constexpr std::string_view kAcceptedCodings = "gzip, deflate";

std::string gzip(std::string_view data);

// The body of an answer with the given Content-Encoding (empty or "identity": as it is;
// "gzip"; "deflate", zlib-wrapped or raw), or nothing when it is another coding or does not
// decode.
std::optional<std::string> decode(std::string_view coding, std::string_view body);

}  // namespace ombrix::api
