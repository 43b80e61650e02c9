/*
 * Looks up members of a parsed JSON object and hands them on as checked C++ values. The as_
 * readers answer an absent or unfit member with nullopt, so their caller chooses the words, while
 * u32_field and required_string build on a quieter reader and throw with the key in the text.
 */
#include "api/json_fields.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

#include "api/documents.h"

namespace ombrix::api::detail {
namespace {

// The pointer leads into object, so it is good only while that object lives unchanged. On a value
// that is not an object, find gives end(), hence nullptr here.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

nlohmann::json parse_document(std::string_view text, std::string_view what) {
    // The false turns the library's own parse exception off; bad text comes back as a discarded
    // value, which has to be tested before use.
    auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) throw ProtocolError(fmt::format("{} is not valid JSON", what));
    return document;
}

std::optional<std::string> optional_string(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    // An explicit null counts as absent: {"tier": null} gives nullopt, while {"tier": 5} throws.
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) throw std::invalid_argument(fmt::format("{} must be a string", key));
    return value->get<std::string>();
}

std::string required_string(const nlohmann::json& object, std::string_view key) {
    auto value = optional_string(object, key);
    if (!value) throw std::invalid_argument(fmt::format("{} is missing", key));
    return std::move(*value);
}

std::uint32_t u32_field(const nlohmann::json& object, std::string_view key, std::uint32_t min) {
    const auto value = as_uint64(object, key);
    if (!value) throw std::invalid_argument(fmt::format("{} must be a whole number", key));
    // The range is checked on the 64-bit value, before narrowing: 4294967296 would otherwise be
    // cast to 0.
    if (*value < min || *value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument(fmt::format("{} is out of range ({})", key, *value));
    }
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::int64_t> as_int64(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // 9223372036854775808, one above the signed maximum, is still a valid unsigned integer; it
        // gives nullopt instead of turning negative in the cast.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return value->get<std::int64_t>();
}

std::optional<std::uint64_t> as_uint64(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    // The parser stores every integer without a minus sign as unsigned.
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

}  // namespace ombrix::api::detail
