#pragma once
// The control API under "/_sim" through which tests script faults, change accounts and read
// what the site received. No token is needed: the simulator listens on loopback only.

#include <httplib.h>

#include "site_state.h"

namespace ombrix::sim {

// `state` must outlive the server.
void install_control_routes(httplib::Server& server, SiteState& state);

}  // namespace ombrix::sim
