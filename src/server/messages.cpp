/*
 * Builds small JSON texts by pasting ready pieces together, except for the error, whose free text
 * goes through the JSON library to be escaped.
 */
#include "server/messages.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace ombrix::server {

std::string status_text(std::string_view version) {
    return fmt::format("{{\"status\":\"ok\",\"version\":\"{}\"}}", version);
}

std::string hello_message(std::string_view version, std::string_view mode) {
    return fmt::format(
        "{{\"type\":\"hello\",\"name\":\"ombrix\",\"version\":\"{}\",\"mode\":\"{}\"}}", version,
        mode);
}

std::string state_document(std::string_view hello, std::string_view devices,
                           const std::vector<std::string>& greeting) {
    std::string document = "[";
    document += hello;
    // The comma goes in front of each added part, so leaving out the devices cannot leave a stray
    // one: a hello and one greeting give "[hello,greeting]".
    if (!devices.empty()) (document += ',') += devices;
    for (const auto& message : greeting) (document += ',') += message;
    return document += ']';
}

std::string error_json(std::string_view message) {
    const nlohmann::json error = {{"type", "error"}, {"message", message}};
    // The library's default error handler would throw on invalid UTF-8.
    return error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ombrix::server
