#pragma once
// The one way the simulator answers with a JSON document.

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace ombrix::sim {

inline void answer_json(httplib::Response& res, int status, const nlohmann::json& document) {
    res.status = status;
    res.set_content(document.dump(), "application/json");
}

}  // namespace ombrix::sim
