/*
 * Decides whether an account tier may run a compute method in a seed scope. One function makes the
 * decision and words the refusal, with empty text meaning yes; the list of scopes comes from
 * asking it about one scope after the other.
 */
#include "protocol/rules.h"

#include <fmt/format.h>

namespace ombrix::protocol {
namespace {

bool known_tier(const Tier& tier) {
    return tier && (*tier == "free" || *tier == "premium" || *tier == "premium_plus");
}

}  // namespace

std::string refuse_reason(const Tier& tier, Scope scope, compute::Method method) {
    if (!known_tier(tier))
        return "No job can start until the token and the account are both active.";
    const bool lowest_delta_total = method == compute::Method::lowest_delta_total;
    const auto name = compute::method_info(method).name;
    if (*tier == "premium_plus") {
        // premium_plus is refused a single pairing: a method other than lowest_delta_total with
        // public seeds.
        if (lowest_delta_total || scope == Scope::private_) return {};
        return fmt::format("{} seeds are kept privately; choose Private seeds.", name);
    }
    // free and premium share these rules. The method is tested before the scope, so a refusal for
    // both reasons names the method.
    if (!lowest_delta_total) return fmt::format("{} needs Premium Plus.", name);
    if (scope == Scope::private_) return "Private seeds need Premium Plus.";
    return {};
}

// Derived from refuse_reason so the two can never disagree.
std::vector<Scope> allowed_scopes(const Tier& tier, compute::Method method) {
    std::vector<Scope> scopes;
    for (const Scope scope : {Scope::public_, Scope::private_}) {
        if (refuse_reason(tier, scope, method).empty()) scopes.push_back(scope);
    }
    return scopes;
}

}  // namespace ombrix::protocol
