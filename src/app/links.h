#pragma once
// The two link checks: which links the page may have opened, and which download pages the site
// may name. Pure functions; both refuse spaces, quotes, brackets, backslashes and non-ASCII.

#include <string_view>

namespace ombrix::app {

// Whether a download address named by the site may be offered to the user.
bool https_link(std::string_view link);

// Whether a link from the page points into the site (the API origin followed by "/").
bool site_link(std::string_view link);

}  // namespace ombrix::app
