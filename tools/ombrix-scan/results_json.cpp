#include "results_json.h"

#include <nlohmann/json.hpp>

namespace ombrix::scan_tool {
namespace {

using Json = nlohmann::ordered_json;

Json field_json(const compute::FieldValue& value) {
    return std::visit([](const auto& v) { return Json(v); }, value);
}

Json result_json(const compute::Result& result) {
    Json fields = Json::object();
    for (const auto& [name, value] : result.fields) fields[name] = field_json(value);
    Json out = Json::object();
    out["seed"] = result.seed;
    out["offset"] = result.offset;
    out["hits"] = result.hits;
    out["valid"] = result.valid;
    out["score"] = result.score;
    out["fields"] = std::move(fields);
    return out;
}

}  // namespace

std::string results_json(const compute::Recomputed& results) {
    Json lists = Json::array();
    for (const auto& list : results.lists) {
        Json entries = Json::array();
        for (const compute::Result& result : list) entries.push_back(result_json(result));
        lists.push_back(std::move(entries));
    }
    Json out = Json::object();
    out["complete"] = results.complete;
    out["lists"] = std::move(lists);
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ombrix::scan_tool
