#pragma once
// How every page message is written: compact, members in byte order of their names, invalid
// UTF-8 replaced, non-ASCII kept, non-finite numbers as null. Pure functions.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::protocol {

std::string compact(const nlohmann::json& value);

// The text, or null when it is empty.
nlohmann::json text_or_null(std::string_view text);

// The text, or null when there is none (an empty text stays "").
nlohmann::json optional_text(const std::optional<std::string>& text);

}  // namespace ombrix::protocol
