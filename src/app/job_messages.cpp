#include "app/job_messages.h"

#include <cstdint>
#include <set>
#include <utility>
#include <variant>

#include "app/account_messages.h"
#include "compute/method.h"
#include "jobs/measured_rates.h"
#include "jobs/payload.h"
#include "jobs/request_json.h"
#include "protocol/json_text.h"

namespace ombrix::app {
using protocol::compact;
using protocol::text_or_null;
namespace {

using nlohmann::json;

// The page also shows the method's name.
json shown_request(const jobs::StartRequest& request) {
    // The assignment below replaces a "method" entry if request_json wrote one, so the name from
    // method_info is what goes out.
    json object = jobs::request_json(request);
    object["method"] = compute::method_info(request.method).name;
    return object;
}

json usage_json(const jobs::DeviceUsage& usage) {
    // A missing utilization or temperature is sent as null, which keeps "not known" apart from a
    // true reading of 0.
    return {{"index", usage.index},
            {"name", usage.name},
            {"utilization", usage.utilization ? json(*usage.utilization) : json(nullptr)},
            {"measured_by_app", usage.measured_by_app},
            {"temperature", usage.temperature ? json(*usage.temperature) : json(nullptr)},
            {"pairs_per_second", usage.pairs_per_second}};
}

using Pair = std::pair<std::uint32_t, std::uint32_t>;

json row_json(const compute::Result& result, std::size_t list, bool sent) {
    json row = {{"seed", result.seed},
                {"offset", result.offset},
                {"hits", result.hits},
                {"list", list},
                {"sent", sent}};
    for (const auto& [name, value] : result.fields) {
        // The first field of a name is the one every reader of a Result takes.
        if (row.contains(name)) continue;
        std::visit([&row, &field = name](const auto& v) { row[field] = v; }, value);
    }
    return row;
}

// The pairs the payload carries: the rows the site was sent, and the only ones it can link to.
std::set<Pair> sent_pairs(const jobs::JobResults& results) {
    std::set<Pair> sent;
    if (results.submission.sent == 0) return sent;
    for (const auto* result : jobs::select_results(results.spec.method, results.recomputed)) {
        sent.emplace(result->seed, result->offset);
    }
    return sent;
}

// Rows list by list; a seed/offset pair already shown by an earlier list is not repeated.
std::pair<json, std::uint64_t> rows_json(const jobs::JobResults& results) {
    const compute::Recomputed& recomputed = results.recomputed;
    const std::set<Pair> sent = sent_pairs(results);
    json rows = json::array();
    std::uint64_t main_count = 0;
    std::set<Pair> shown;
    for (std::size_t list = 0; list < recomputed.lists.size(); ++list) {
        for (const auto& result : recomputed.lists[list]) {
            const Pair pair{result.seed, result.offset};
            if (!shown.insert(pair).second) continue;
            rows.push_back(row_json(result, list, sent.contains(pair)));
            if (list == 0) ++main_count;
        }
    }
    return {std::move(rows), main_count};
}

// A kept search's best candidates, as rows of the results table with the method's columns.
json best_json(compute::Method method, const std::vector<compute::Result>& best) {
    if (best.empty()) return nullptr;
    json columns = json::array();
    for (const auto name : compute::field_names(method)) columns.push_back(name);
    json rows = json::array();
    for (const auto& result : best) rows.push_back(row_json(result, 0, false));
    return {{"columns", std::move(columns)}, {"rows", std::move(rows)}};
}

json submission_json(const jobs::SubmissionStatus& submission) {
    return {{"state", to_string(submission.state)},
            {"sent", submission.sent},
            {"hidden", submission.hidden},
            {"retry", submission.retry},
            {"error", text_or_null(submission.error)},
            {"stored_in", text_or_null(submission.stored_in)},
            {"received", submission.received},
            {"saved", submission.saved},
            {"rejected", submission.rejected},
            {"rejected_reasons", submission.rejected_reasons},
            {"already_stored", submission.already_stored},
            {"reason", text_or_null(submission.reason)},
            {"site_said", text_or_null(submission.site_said)},
            {"status", submission.answer_status},
            {"code", text_or_null(submission.code)},
            {"kept_for_update", submission.kept_for_update}};
}

json interrupted_json(const std::optional<jobs::InterruptedSearch>& search) {
    if (!search) return nullptr;
    return {{"request", shown_request(search->request)},
            {"game_name", search->game_name},
            {"pairs_done", search->pairs_done},
            {"pairs_total", search->pairs_total},
            {"processing_ms", search->processing_ms},
            {"stopped_at", search->stopped_at},
            {"best", best_json(search->request.method, search->best)}};
}

json unsent_json(const std::optional<jobs::KeptUnsent>& unsent) {
    if (!unsent) return nullptr;
    return {{"request", shown_request(unsent->request)},
            {"game_name", unsent->game_name},
            {"count", unsent->count},
            {"saved_at", unsent->saved_at},
            {"answer_unseen", unsent->answer_unseen},
            {"more", unsent->more}};
}

}  // namespace

std::string job_message(const jobs::JobStatus& status) {
    json usage = json::array();
    for (const auto& device : status.device_usage) usage.push_back(usage_json(device));
    return compact({
        {"type", "job"},
        {"state", to_string(status.state)},
        {"request",
         status.state == jobs::State::idle ? json(nullptr) : shown_request(status.request)},
        {"game_name", status.game_name},
        {"set_size", status.set_size},
        {"pairs_done", status.pairs_done},
        {"pairs_total", status.pairs_total},
        {"pairs_per_second", status.pairs_per_second},
        {"elapsed_ms", status.elapsed_ms},
        {"recompute_done", status.recompute_done},
        {"recompute_total", status.recompute_total},
        {"devices", status.devices},
        {"device_usage", std::move(usage)},
        {"message", status.message},
        {"resumable", status.resumable},
        {"interrupted", interrupted_json(status.interrupted)},
        {"unsent_kept", unsent_json(status.unsent_kept)},
        {"kept_notice", text_or_null(status.kept_notice)},
        {"kept_unavailable", text_or_null(status.kept_unavailable)},
        {"site_attempt", attempt_json(status.site_attempt)},
        {"candidates", status.candidates},
        {"best_so_far", best_json(status.request.method, status.best_so_far)},
        {"kept_receipt",
         status.kept_receipt ? submission_json(*status.kept_receipt) : json(nullptr)},
        {"rates", jobs::rates_json(status.rates)},
    });
}

std::string results_message(const jobs::JobResults* results) {
    if (results == nullptr) return compact({{"type", "results"}, {"present", false}});
    const auto& lists = results->recomputed.lists;
    json columns = json::array();
    for (const auto name : compute::field_names(results->spec.method)) columns.push_back(name);
    auto [rows, main_count] = results->submission.hidden
                                  ? std::pair<json, std::uint64_t>{json::array(), 0}
                                  : rows_json(*results);
    return compact({
        {"type", "results"},
        {"present", true},
        {"request", shown_request(results->request)},
        {"game_name", results->game_name},
        {"set_size", results->spec.drawings.size()},
        {"range", results->spec.range},
        {"drawings", results->spec.drawings},
        {"processing_ms", results->processing_ms},
        {"devices", results->devices},
        {"columns", std::move(columns)},
        {"rows", std::move(rows)},
        {"main_count", main_count},
        {"kept", lists.empty() ? std::uint64_t{0} : std::uint64_t{lists.front().size()}},
        {"submission", submission_json(results->submission)},
    });
}

std::string values_message(std::uint32_t seed, std::uint32_t offset, std::uint32_t range,
                           const std::vector<std::uint32_t>& values) {
    // The seed, offset and range are sent along, so the message says by itself which request its
    // values belong to.
    return compact({{"type", "values"},
                    {"seed", seed},
                    {"offset", offset},
                    {"range", range},
                    {"values", values}});
}

}  // namespace ombrix::app
