#include "protocol/json_text.h"

namespace ombrix::protocol {

// nlohmann's default object keeps its members in a std::map, which gives the byte order of the
// names, and it already writes NaN and infinities as null.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json text_or_null(std::string_view text) {
    if (text.empty()) return nullptr;
    return std::string(text);
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

}  // namespace ombrix::protocol
