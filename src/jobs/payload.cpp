/*
 * Narrows the re-scored lists to the results worth sending, then writes them with the request and
 * the devices as one JSON body. select_results hands out pointers, so the Recomputed must outlive
 * the build_payload call. Limits on results are met by leaving some out, while a breach of the
 * device or size limit throws.
 */
#include "jobs/payload.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <utility>

#include "protocol/device_messages.h"
#include "protocol/json_text.h"

namespace ombrix::jobs {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxResults = 1000;
// Three lists of 333 make at most 999, which stays within kMaxResults without a further check.
constexpr std::size_t kPerMaeList = 333;
constexpr std::size_t kMaxDevices = 32;
constexpr std::size_t kMaxBodyBytes = 1'048'576;

// List fields are not checked: a non-finite entry there is written as null.
bool eligible(const compute::Result& result) {
    if (!result.valid) return false;
    // get_if gives null for a field of another type, so only plain doubles can rule a result out.
    return std::none_of(result.fields.begin(), result.fields.end(), [](const auto& field) {
        const auto* number = std::get_if<double>(&field.second);
        return number && !std::isfinite(*number);
    });
}

std::vector<const compute::Result*> first_list(const compute::Recomputed& recomputed) {
    std::vector<const compute::Result*> selected;
    for (const auto& result : recomputed.lists.front()) {
        // Only accepted results count towards the limit; an invalid one does not take a place.
        if (selected.size() == kMaxResults) break;
        if (eligible(result)) selected.push_back(&result);
    }
    return selected;
}

// The three lists rank the same pairs by different errors: send each pair once, best MAE first.
std::vector<const compute::Result*> merged_mae_lists(const compute::Recomputed& recomputed) {
    std::vector<const compute::Result*> selected;
    std::set<std::pair<std::uint32_t, std::uint32_t>> kept;
    for (const auto& list : recomputed.lists) {
        std::size_t looked_at = 0;
        for (const auto& result : list) {
            if (looked_at == kPerMaeList) break;
            if (!eligible(result)) continue;
            // Counted before the duplicate check, so a repeat uses up a place in its list. If all
            // three lists hold the same 333 pairs, 333 results are sent, not 999.
            ++looked_at;
            if (kept.emplace(result.seed, result.offset).second) selected.push_back(&result);
        }
    }
    const auto mae = [](const compute::Result* result) {
        // A result without this number counts as 0.0 and so sorts to the front.
        return compute::field_number(*result, "mae").value_or(0.0);
    };
    // Equal errors are ordered by seed; if the seeds match too, the stable sort keeps the order in
    // which the lists supplied them.
    std::stable_sort(selected.begin(), selected.end(), [&](const auto* a, const auto* b) {
        if (mae(a) != mae(b)) return mae(a) < mae(b);
        return a->seed < b->seed;
    });
    return selected;
}

json field_json(const compute::FieldValue& value) {
    // Visiting keeps the held type, so an integer stays an integer in the JSON.
    return std::visit([](const auto& held) { return json(held); }, value);
}

json result_json(compute::Method method, const compute::Result& result) {
    json object = {{"seed", result.seed}, {"offset", result.offset}};
    for (const auto& [name, value] : result.fields) object[name] = field_json(value);
    if (method == compute::Method::lowest_delta_total) object["hits"] = result.hits;
    return object;
}

}  // namespace

std::vector<const compute::Result*> select_results(compute::Method method,
                                                   const compute::Recomputed& recomputed) {
    // Has to come first, because first_list calls front(), which is undefined on an empty vector.
    if (recomputed.lists.empty()) return {};
    if (method == compute::Method::sliding_window_mae) return merged_mae_lists(recomputed);
    return first_list(recomputed);
}

Payload build_payload(const StartRequest& request, std::uint64_t processing_ms,
                      const std::vector<compute::DeviceInfo>& devices,
                      const std::vector<const compute::Result*>& results) {
    if (results.empty()) throw std::runtime_error("the job found no result to send");
    if (devices.empty() || devices.size() > kMaxDevices) {
        throw std::runtime_error("a submission names 1 to 32 devices");
    }
    json device_list = json::array();
    for (const auto& device : devices) device_list.push_back(protocol::device_object(device, false));
    json result_list = json::array();
    for (const auto* result : results) result_list.push_back(result_json(request.method, *result));

    // The time is capped at the largest 32-bit value instead of wrapping: 5,000,000,000 ms is sent
    // as 4,294,967,295.
    const json body = {
        {"algorithm", compute::method_info(request.method).id},
        {"devices", std::move(device_list)},
        {"end_date", request.end_date},
        {"game_id", request.game_id},
        {"processing_ms",
         std::min<std::uint64_t>(processing_ms, std::numeric_limits<std::uint32_t>::max())},
        {"results", std::move(result_list)},
        {"scope", protocol::to_string(request.scope)},
        {"start_date", request.start_date},
    };
    Payload payload{protocol::compact(body), results.size()};
    // The limit is on bytes of the finished text, so it can only be tested after writing it.
    // Exactly 1,048,576 bytes still pass.
    if (payload.body.size() > kMaxBodyBytes) {
        throw std::runtime_error("the submission is larger than 1 MB");
    }
    return payload;
}

}  // namespace ombrix::jobs
