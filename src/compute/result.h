#pragma once
// One seed and offset fully scored, with the method's named values. A plain value that owns
// its fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "compute/method.h"

namespace ombrix::compute {

using FieldValue = std::variant<std::int64_t, double, std::vector<double>>;

struct Result {
    std::uint32_t seed = 0;
    std::uint32_t offset = 0;
    std::uint32_t hits = 0;
    bool valid = false;
    double score = 0.0;
    std::vector<std::pair<std::string, FieldValue>> fields;
};

void add(Result& result, std::string_view name, std::int64_t value);
void add(Result& result, std::string_view name, double value);
void add(Result& result, std::string_view name, std::vector<double> value);

// The first field of that name as a double; empty for a list or a missing field.
std::optional<double> field_number(const Result& result, std::string_view name);

// The value by which a Result is ranked in ranked list `list` of its method.
double list_value(Method method, int list, const Result& result);

}  // namespace ombrix::compute
