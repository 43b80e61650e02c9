#pragma once
// Where the site serves its API, as the real one does.

#include <string_view>

namespace ombrix::sim {

inline constexpr std::string_view kSitePrefix = "/api/ombrix";

}  // namespace ombrix::sim
