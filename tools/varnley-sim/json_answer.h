#pragma once
// The one way the simulator answers with a JSON document.

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace ombrix::sim {

inline void answer_json(httplib::Response& res, int status, const nlohmann::json& document) {
    res.status = status;
    // Recorded requests may carry bytes that are not UTF-8; they must not break the answer.
    res.set_content(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json");
}

}  // namespace ombrix::sim
