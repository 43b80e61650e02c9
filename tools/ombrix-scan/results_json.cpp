/*
 * Builds the JSON text by appending to one string, which fixes the order of fields and the form of
 * numbers. Each result goes through append_result, where std::visit picks the append_number
 * overload for the type a field holds. Commas go before each element but the first, so an empty
 * list comes out as [].
 */
#include "results_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace ombrix::scan_tool {
namespace {

// std::to_chars gives the shortest text that reads back to the same double.
void append_number(std::string& out, double value) {
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so the conversion cannot run out of room.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// Written as an integer, never by way of a double, so values above 2^53 stay exact.
void append_number(std::string& out, std::int64_t value) { out += std::to_string(value); }

// Must stay below the double overload: with only the integer one in sight, each element would be
// converted and lose its fraction.
void append_number(std::string& out, const std::vector<double>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        append_number(out, values[i]);
    }
    out += ']';
}

// Field names are the methods' own plain ASCII names; nothing in them needs escaping.
void append_key(std::string& out, std::string_view name) {
    out += '"';
    out += name;
    out += "\":";
}

void append_result(std::string& out, const compute::Result& result) {
    out += "{\"seed\":" + std::to_string(result.seed);
    out += ",\"offset\":" + std::to_string(result.offset);
    out += ",\"hits\":" + std::to_string(result.hits);
    out += result.valid ? ",\"valid\":true" : ",\"valid\":false";
    out += ",\"score\":";
    append_number(out, result.score);
    out += ",\"fields\":{";
    for (std::size_t i = 0; i < result.fields.size(); ++i) {
        if (i > 0) out += ',';
        append_key(out, result.fields[i].first);
        std::visit([&out](const auto& value) { append_number(out, value); },
                   result.fields[i].second);
    }
    out += "}}";
}

}  // namespace

std::string results_json(const compute::Recomputed& results) {
    std::string out =
        results.complete ? "{\"complete\":true,\"lists\":[" : "{\"complete\":false,\"lists\":[";
    for (std::size_t l = 0; l < results.lists.size(); ++l) {
        if (l > 0) out += ',';
        out += '[';
        for (std::size_t i = 0; i < results.lists[l].size(); ++i) {
            if (i > 0) out += ',';
            append_result(out, results.lists[l][i]);
        }
        out += ']';
    }
    out += "]}";
    return out;
}

}  // namespace ombrix::scan_tool
