#pragma once
// The fixed texts the server itself writes to the page and to the JSON routes.

#include <string>
#include <string_view>
#include <vector>

namespace ombrix::server {

std::string status_text(std::string_view version);
// The version and mode go in unescaped: both come from the program, never from outside.
std::string hello_message(std::string_view version, std::string_view mode);
// "[" hello "," devices ("," greeting)* "]"; an empty devices text is left out.
std::string state_document(std::string_view hello, std::string_view devices,
                           const std::vector<std::string>& greeting);
// {"message":...,"type":"error"}, invalid UTF-8 replaced by U+FFFD.
std::string error_json(std::string_view message);

}  // namespace ombrix::server
