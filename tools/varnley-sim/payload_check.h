#pragma once
// The checks the site makes on the body of POST /completed before it stores anything.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "accounts.h"

namespace ombrix::sim {

struct Refusal {
    int status;
    std::string code;
    std::string field;  // empty when the refusal is not about one member
    std::string message;
};

// Nothing when the body may be stored for this account; the refusal otherwise.
std::optional<Refusal> check_payload(const nlohmann::json& body, const Account& account);

}  // namespace ombrix::sim
