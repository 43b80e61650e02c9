/*
 * Appends named values to a Result and reads them back as numbers for ranking. Values are kept in
 * insertion order and found by a linear search, so with a repeated name the earliest one answers.
 * Ranking maps a method and list to a field name, then looks that name up.
 */
#include "compute/result.h"

namespace ombrix::compute {
namespace {

// The pointer refers into the result's own fields and is invalidated when a later add makes them
// reallocate.
const FieldValue* find_field(const Result& result, std::string_view name) {
    for (const auto& [field, value] : result.fields) {
        if (field == name) return &value;
    }
    return nullptr;
}

std::string_view ranked_field(Method method, int list) {
    const MethodInfo& info = method_info(method);
    switch (info.method) {
        case Method::lowest_delta_total:
            return list == 0 ? "delta_total" : "delta_total_hit";
        case Method::sliding_window_mae:
            return list == 0 ? "mae" : (list == 1 ? "smape" : "maape");
        // The other methods rank by their score field, whatever the list number.
        default:
            return info.score_field;
    }
}

}  // namespace

void add(Result& result, std::string_view name, std::int64_t value) {
    result.fields.emplace_back(std::string(name), FieldValue{value});
}

void add(Result& result, std::string_view name, double value) {
    result.fields.emplace_back(std::string(name), FieldValue{value});
}

void add(Result& result, std::string_view name, std::vector<double> value) {
    result.fields.emplace_back(std::string(name), FieldValue{std::move(value)});
}

std::optional<double> field_number(const Result& result, std::string_view name) {
    const FieldValue* value = find_field(result, name);
    if (value == nullptr) return std::nullopt;
    if (const auto* integer = std::get_if<std::int64_t>(value)) {
        return static_cast<double>(*integer);
    }
    if (const auto* number = std::get_if<double>(value)) return *number;
    return std::nullopt;
}

double list_value(Method method, int list, const Result& result) {
    // A field that is missing or holds a list of numbers falls back to the overall score.
    return field_number(result, ranked_field(method, list)).value_or(result.score);
}

}  // namespace ombrix::compute
