#pragma once
// Which methods and seed scopes an account tier may use, and the sentence for a refusal.
// Pure functions.

#include <optional>
#include <string>
#include <vector>

#include "protocol/scope.h"
#include "compute/method.h"

namespace ombrix::protocol {

using Tier = std::optional<std::string>;

// The scopes `method` may use, "public" before "private"; empty when none.
std::vector<Scope> allowed_scopes(const Tier& tier, compute::Method method);

// Empty when the tier may run `method` in `scope`, otherwise why not.
std::string refuse_reason(const Tier& tier, Scope scope, compute::Method method);

}  // namespace ombrix::protocol
