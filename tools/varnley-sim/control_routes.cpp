/*
 * Registers HTTP handlers that act directly on the shared SiteState. The two that change faults or
 * accounts pass their parsed body through change_with, which turns the outcome into a 200 or a
 * 400. The others read no body: reset empties the recorded state and restores the accounts, and
 * the two GET handlers return what was recorded.
 */
#include "control_routes.h"

#include <functional>
#include <stdexcept>

#include "json_answer.h"

namespace ombrix::sim {
namespace {

using nlohmann::json;

// Runs `change` on the request's JSON body; a bad body or change is answered 400 with why.
void change_with(const httplib::Request& req, httplib::Response& res,
                 const std::function<void(const json&)>& change) {
    // The last argument turns off parse exceptions, so bad input, including an empty body, gives a
    // discarded value.
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        answer_json(res, 400, {{"error", "the body is not valid JSON"}});
        return;
    }
    try {
        change(body);
    } catch (const std::invalid_argument& error) {
        answer_json(res, 400, {{"error", error.what()}});
        return;
    }
    answer_json(res, 200, {{"ok", true}});
}

}  // namespace

void install_control_routes(httplib::Server& server, SiteState& state) {
    server.Post("/_sim/faults", [&state](const httplib::Request& req, httplib::Response& res) {
        change_with(req, res, [&state](const json& script) { state.faults.set(script); });
    });
    server.Post("/_sim/account", [&state](const httplib::Request& req, httplib::Response& res) {
        change_with(req, res, [&state](const json& change) { state.accounts.apply(change); });
    });
    server.Post("/_sim/reset", [&state](const httplib::Request&, httplib::Response& res) {
        state.faults.clear();
        state.journal.clear();
        state.submissions.clear();
        state.accounts.reset();
        answer_json(res, 200, {{"ok", true}});
    });
    server.Get("/_sim/requests", [&state](const httplib::Request&, httplib::Response& res) {
        answer_json(res, 200, state.journal.list());
    });
    server.Get("/_sim/submissions", [&state](const httplib::Request&, httplib::Response& res) {
        answer_json(res, 200, state.submissions.list());
    });
}

}  // namespace ombrix::sim
