#pragma once
// Where the seeds a job finds are kept; a plain value, shared by the job records and the page.

#include <optional>
#include <string_view>

namespace ombrix::protocol {

// The trailing underscores only dodge the keywords; the page sees "public" and "private".
enum class Scope { public_ = 0, private_ = 1 };

// "public" for Scope::public_, "private" for any other value.
constexpr std::string_view to_string(Scope scope) {
    return scope == Scope::public_ ? "public" : "private";
}

// The scope a text names; nothing for any text but "public" and "private".
constexpr std::optional<Scope> parse_scope(std::string_view text) {
    if (text == "public") return Scope::public_;
    if (text == "private") return Scope::private_;
    return std::nullopt;
}

}  // namespace ombrix::protocol
