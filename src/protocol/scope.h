#pragma once
// Where the seeds a job finds are kept; a plain value, shared by the job records and the page.

#include <string_view>

namespace ombrix::protocol {

// The trailing underscores only dodge the keywords; the page sees "public" and "private".
enum class Scope { public_ = 0, private_ = 1 };

// "public" for Scope::public_, "private" for any other value.
constexpr std::string_view to_string(Scope scope) {
    return scope == Scope::public_ ? "public" : "private";
}

}  // namespace ombrix::protocol
