#pragma once
// Field readers shared by the document parsers. They throw std::invalid_argument with the
// check's text, which each parser wraps with the name of the document it was reading.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::api::detail {

// Throws ProtocolError "<what> is not valid JSON".
nlohmann::json parse_document(std::string_view text, std::string_view what);

std::optional<std::string> optional_string(const nlohmann::json& object, std::string_view key);
std::string required_string(const nlohmann::json& object, std::string_view key);
std::uint32_t u32_field(const nlohmann::json& object, std::string_view key, std::uint32_t min);

// A member holding a JSON integer written without fraction or exponent, within the type's range.
std::optional<std::int64_t> as_int64(const nlohmann::json& object, std::string_view key);
std::optional<std::uint64_t> as_uint64(const nlohmann::json& object, std::string_view key);

}  // namespace ombrix::api::detail
