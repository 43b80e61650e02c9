/*
 * Converts a StartRequest to a JSON object and back, with the same nine keys in both functions, so
 * a key changed in one must change in the other.
 */
#include "jobs/request_json.h"

#include <stdexcept>

#include "compute/method.h"

namespace ombrix::jobs {

nlohmann::json request_json(const StartRequest& request) {
    return {{"scope", protocol::to_string(request.scope)},
            {"game_id", request.game_id},
            {"algorithm", compute::method_info(request.method).id},
            {"start_date", request.start_date},
            {"end_date", request.end_date},
            {"seed_start", request.seed_start},
            {"seed_end", request.seed_end},
            {"max_offset", request.max_offset},
            {"winning_only", request.winning_only}};
}

// A missing key makes at() throw and a value of the wrong type makes get() throw, so the caller
// gets a fully read request or none.
StartRequest request_from_json(const nlohmann::json& j) {
    StartRequest r;
    r.scope = j.at("scope").get<std::string>() == "public" ? protocol::Scope::public_
                                                           : protocol::Scope::private_;
    r.game_id = j.at("game_id").get<std::int64_t>();
    // The method travels as its text id; an unknown id throws here, since r would otherwise keep
    // its default, lowest_delta_total.
    const auto method = compute::parse_method(j.at("algorithm").get<std::string>());
    if (!method) throw std::invalid_argument("unknown method");
    r.method = *method;
    r.start_date = j.at("start_date").get<std::string>();
    r.end_date = j.at("end_date").get<std::string>();
    r.seed_start = j.at("seed_start").get<std::uint32_t>();
    r.seed_end = j.at("seed_end").get<std::uint32_t>();
    r.max_offset = j.at("max_offset").get<std::uint32_t>();
    r.winning_only = j.at("winning_only").get<bool>();
    return r;
}

}  // namespace ombrix::jobs
