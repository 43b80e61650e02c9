/*
 * Answers the simulated site's HTTP API. Each API route goes through `serve`, which records the
 * request, lets a scripted fault answer or delay it, authenticates the bearer token and only then
 * calls the route's handler. Handlers for games, drawings and submissions also refuse accounts
 * that must update or lack a membership. The journal, faults, accounts, submissions and pause all
 * live in the one `SiteState`, which the installed lambdas hold by reference. Unmatched GET and
 * POST paths under the prefix are recorded and get a 404.
 */
#include "site_routes.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "catalog.h"
#include "json_answer.h"
#include "payload_check.h"
#include "site_prefix.h"

namespace ombrix::sim {
namespace {

using nlohmann::json;

constexpr const char* kJson = "application/json";

// A refusal ready to send: helpers return it instead of writing the response, and their caller
// passes both parts to `answer_json`.
struct Refused {
    int status;
    json document;
};

json error_document(const std::string& code, const std::string& message,
                    const std::string& field = "") {
    json error{{"code", code}, {"message", message}};
    // The field appears only when a member is to blame, so clients must treat it as optional.
    if (!field.empty()) error["field"] = field;
    return json{{"error", std::move(error)}};
}

json update_required_document(const Account& account) {
    json document = error_document("UPDATE_REQUIRED", "This version of Ombrix is too old.");
    // A reference into `document`, so the members added below land in the returned object. Missing
    // optional values become empty strings, which keeps all three members present.
    auto& error = document["error"];
    error["minimum_version"] = account.minimum_version.value_or("");
    error["update_url"] = account.update_url;
    error["update_message"] = account.update_message.value_or("");
    return document;
}

// The error document of an account whose answers tests have set to a failing status.
json account_error_document(int status, const Account& account) {
    switch (status) {
        case 401:
            return error_document("TOKEN_REVOKED", "This token was revoked.");
        case 403:
            return error_document("ACCOUNT_SUSPENDED", "This account is suspended.");
        case 426:
            return update_required_document(account);
        case 429:
            return error_document("RATE_LIMITED", "Too many requests.");
        // Other statuses get a generic code: 503 gives SERVER_ERROR, 404 gives REQUEST_FAILED.
        default:
            return error_document(status >= 500 ? "SERVER_ERROR" : "REQUEST_FAILED",
                                  "The request failed.");
    }
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
    const auto header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // The scheme is matched exactly, including case and the single space. "Bearer abc" yields
    // "abc", while "Bearer " with nothing after it counts as no token.
    if (!header.starts_with(prefix) || header.size() == prefix.size()) return std::nullopt;
    return header.substr(prefix.size());
}

// The account behind the request's token, or the answer that refuses it.
std::variant<Account, Refused> authenticate(const httplib::Request& req, const Accounts& accounts) {
    const auto token = bearer_token(req);
    if (!token) {
        return Refused{401, error_document("TOKEN_MISSING", "An access token is required.")};
    }
    auto account = accounts.find(*token);
    if (!account) {
        return Refused{401, error_document("TOKEN_UNKNOWN", "The site does not know this token.")};
    }
    // Any status but 200 set on the account refuses every authenticated route with that same
    // status, before a handler runs.
    if (account->status != 200) {
        return Refused{account->status, account_error_document(account->status, *account)};
    }
    return *account;
}

// Only an active membership may read games and send results.
std::optional<Refused> refuse_unusable(const Account& account) {
    // The update comes first: an account that needs one and also lacks a membership gets 426, not
    // 403.
    if (account.update_required) return Refused{426, update_required_document(account)};
    if (!has_membership(account)) {
        return Refused{
            403, error_document("ACCOUNT_INACTIVE", "The token or the account is not active.")};
    }
    return std::nullopt;
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because `tolower` is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void record(const httplib::Request& req, Journal& journal) {
    json headers = json::object();
    for (const auto& [name, value] : req.headers) {
        // The library adds these itself; they were not sent by the client.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        // Lower-cased names let journal readers look a header up whatever case the client used. A
        // JSON object holds one value per name, so a repeated header leaves just one.
        headers[lower(name)] = value;
    }
    journal.record({{"method", req.method},
                    {"path", req.path},
                    {"headers", std::move(headers)},
                    {"body", req.body}});
}

// Closes the TCP connection under the TLS session so that the client gets no answer at all.
void drop_connection(const httplib::Request& req) {
    // Shutting the socket down, rather than closing it, leaves the descriptor to the server, which
    // still owns it.
    if (req.ssl != nullptr) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
}

using Handler = std::function<void(const httplib::Request&, httplib::Response&, const Account&)>;

// True when the fault answered the request itself; false when the site answers as usual.
bool apply_fault(SiteState& state, const FaultAnswer& fault, const httplib::Request& req,
                 httplib::Response& res) {
    // The delay runs before the drop, so a fault with both waits first and then cuts the
    // connection. A wait ended early by `stop` also drops the connection, so no late answer is
    // sent during shutdown.
    if ((fault.delay.count() > 0 && !state.pause.sleep_for(fault.delay)) || fault.drop) {
        drop_connection(req);
        return true;
    }
    std::string type = kJson;
    for (const auto& [name, value] : fault.headers) {
        // The content type is handed to `set_content` below, which writes that header itself; the
        // others go straight onto the response.
        if (lower(name) == "content-type") {
            type = value;
        } else {
            res.set_header(name.c_str(), value);
        }
    }
    // A fault may only delay or add headers. Those headers are already on `res` when the normal
    // handling goes on.
    if (fault.passes_through()) return false;
    res.status = fault.status.value_or(200);
    res.set_content(fault.body.value_or(""), type.c_str());
    return true;
}

// `route` is the fault book's key for the request.
void serve(SiteState& state, const std::string& route, const httplib::Request& req,
           httplib::Response& res, const Handler& handler) {
    // Recording comes first, so requests that a fault drops or answers still show up in the
    // journal.
    record(req, state.journal);
    const auto fault = state.faults.next(route);
    // Faults act before authentication, so a scripted answer also reaches a request with a missing
    // or unknown token.
    if (fault && apply_fault(state, *fault, req, res)) return;
    const auto who = authenticate(req, state.accounts);
    if (const auto* refused = std::get_if<Refused>(&who)) {
        answer_json(res, refused->status, refused->document);
        return;
    }
    // `who` holds its own copy of the account, which stays valid and unchanged until the handler
    // returns.
    handler(req, res, std::get<Account>(who));
}

// Unlike the other handlers, this one skips `refuse_unusable`, so an account without a membership
// or in need of an update can still read its own state.
void get_user(const httplib::Request&, httplib::Response& res, const Account& account) {
    answer_json(res, 200, user_document(account));
}

void get_games(const httplib::Request&, httplib::Response& res, const Account& account) {
    if (const auto refused = refuse_unusable(account)) {
        answer_json(res, refused->status, refused->document);
        return;
    }
    answer_json(res, 200, games_document());
}

void get_drawings(const httplib::Request& req, httplib::Response& res, const Account& account) {
    if (const auto refused = refuse_unusable(account)) {
        answer_json(res, refused->status, refused->document);
        return;
    }
    const GameEntry* game = nullptr;
    try {
        // The route's pattern admits digits only, so `stoll` cannot fail for lack of a number;
        // overflow is the one exception left to catch. It leaves `game` null, which leads to the
        // same 404 as an unknown id.
        game = find_game(std::stoll(req.matches[1].str()));
    } catch (const std::out_of_range&) {
        // An id beyond 64 bits names no game either.
    }
    if (game == nullptr) {
        answer_json(res, 404, error_document("GAME_NOT_FOUND", "No game has this id."));
        return;
    }
    answer_json(res, 200, drawings_document(*game));
}

void post_completed(SiteState& state, const httplib::Request& req, httplib::Response& res,
                    const Account& account) {
    if (const auto refused = refuse_unusable(account)) {
        answer_json(res, refused->status, refused->document);
        return;
    }
    // With exceptions turned off, a syntax error comes back as a discarded value, which must be
    // tested before the body is used.
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        answer_json(res, 400, error_document("INVALID_JSON", "The body is not valid JSON."));
        return;
    }
    if (const auto refusal = check_payload(body, account)) {
        answer_json(res, refusal->status,
                    error_document(refusal->code, refusal->message, refusal->field));
        return;
    }
    // `store` reads members without checking them, so it may run only after `check_payload` has
    // accepted the body.
    answer_json(res, 200, state.submissions.store(account, body));
}

}  // namespace

// Routes are tried in the order they are registered, so the catch-all patterns must stay behind
// the specific ones.
void install_site_routes(httplib::Server& server, SiteState& state) {
    server.Get(std::string(kSitePrefix) + "/user",
               [&state](const httplib::Request& req, httplib::Response& res) {
                   serve(state, "GET /user", req, res, get_user);
               });
    server.Get(std::string(kSitePrefix) + "/games",
               [&state](const httplib::Request& req, httplib::Response& res) {
                   serve(state, "GET /games", req, res, get_games);
               });
    server.Get(std::string(kSitePrefix) + R"(/games/(\d+)/drawings)",
               [&state](const httplib::Request& req, httplib::Response& res) {
                   // The fault key carries the id as the client wrote it: a request for game 12
                   // looks up "GET /games/12/drawings", so a fault can target a single game.
                   serve(state, "GET /games/" + req.matches[1].str() + "/drawings", req, res,
                         get_drawings);
               });
    server.Post(std::string(kSitePrefix) + "/completed",
                [&state](const httplib::Request& req, httplib::Response& res) {
                    serve(state, "POST /completed", req, res,
                          [&state](const httplib::Request& request, httplib::Response& response,
                                   const Account& account) {
                              post_completed(state, request, response, account);
                          });
                });
    // Needs no token and consults no faults. A drawings path with a non-numeric id ends up here
    // too, since the route above does not match it.
    const auto unknown = [&state](const httplib::Request& req, httplib::Response& res) {
        record(req, state.journal);
        answer_json(res, 404, error_document("NOT_FOUND", "The site has no such page."));
    };
    server.Get(std::string(kSitePrefix) + "/.*", unknown);
    server.Post(std::string(kSitePrefix) + "/.*", unknown);
    // The page the accounts name for updates, so that the program's download link leads
    // somewhere in a demo.
    server.Get(std::string(kDownloadPath), [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<!doctype html><meta charset=\"utf-8\"><title>Ombrix downloads</title>"
            "<p>This is the site simulator: the real site offers Ombrix for download here.</p>",
            "text/html; charset=utf-8");
    });
}

}  // namespace ombrix::sim
