#pragma once
// The site's API under "/api/ombrix": accounts, games, drawings and submissions, each route
// first recorded in the journal and open to the faults that tests script.

#include <httplib.h>

#include "site_state.h"

namespace ombrix::sim {

// `state` must outlive the server.
void install_site_routes(httplib::Server& server, SiteState& state);

}  // namespace ombrix::sim
