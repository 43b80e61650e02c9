/*
 * Checks which seed scopes and methods each account tier may use. One function gives the reason
 * for refusing a job, empty when it may start, and the other lists the scopes a tier may choose
 * for a method. The two have to agree, or a choice could be offered and then refused.
 */
#include "protocol/rules.h"

#include <gtest/gtest.h>

namespace ombrix::protocol {
namespace {

using compute::Method;

// Also the answer for a tier that is not recognized, whatever the scope and method.
constexpr auto kInactive = "No job can start until the token and the account are both active.";

TEST(Rules, RefuseByTierScopeAndMethod) {
    struct Case {
        // Compared exactly: no tier, an empty one, gold and the upper-case PREMIUM_PLUS all count
        // as inactive.
        Tier tier;
        Scope scope;
        Method method;
        std::string reason;
    } cases[] = {
        {std::nullopt, Scope::public_, Method::lowest_delta_total, kInactive},
        {"gold", Scope::public_, Method::lowest_delta_total, kInactive},
        {"", Scope::private_, Method::holt_winters, kInactive},
        {"PREMIUM_PLUS", Scope::private_, Method::holt_winters, kInactive},
        {"premium_plus", Scope::public_, Method::lowest_delta_total, ""},
        {"premium_plus", Scope::private_, Method::lowest_delta_total, ""},
        {"premium_plus", Scope::private_, Method::delta_pattern, ""},
        {"premium_plus", Scope::public_, Method::window_correlation,
         "Window Correlation seeds are kept privately; choose Private seeds."},
        {"premium", Scope::public_, Method::lowest_delta_total, ""},
        {"premium", Scope::private_, Method::lowest_delta_total,
         "Private seeds need Premium Plus."},
        {"premium", Scope::private_, Method::holt_winters, "Holt-Winters needs Premium Plus."},
        {"free", Scope::public_, Method::lowest_delta_total, ""},
        {"free", Scope::private_, Method::lowest_delta_total, "Private seeds need Premium Plus."},
        {"free", Scope::public_, Method::sliding_window_mae,
         "Sliding Window MAE needs Premium Plus."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refuse_reason(c.tier, c.scope, c.method), c.reason)
            << c.tier.value_or("(none)") << " " << to_string(c.scope) << " "
            << compute::method_info(c.method).id;
    }
}

TEST(Rules, AllowedScopesByTier) {
    using Scopes = std::vector<Scope>;
    const Scopes both{Scope::public_, Scope::private_};
    // Going through the whole method list means a newly added method is held to these rules too.
    for (const auto method : compute::kMethods) {
        const bool ldt = method == Method::lowest_delta_total;
        // Lowest delta total is the one method with public seeds. Premium Plus gets both scopes
        // for it and private alone for the rest, which is why public Window Correlation is refused
        // above.
        EXPECT_EQ(allowed_scopes("premium_plus", method), ldt ? both : Scopes{Scope::private_});
        // Premium and free have no scope at all for the other methods, so the list is empty.
        EXPECT_EQ(allowed_scopes("premium", method), ldt ? Scopes{Scope::public_} : Scopes{});
        EXPECT_EQ(allowed_scopes("free", method), ldt ? Scopes{Scope::public_} : Scopes{});
        EXPECT_EQ(allowed_scopes(std::nullopt, method), Scopes{});
        EXPECT_EQ(allowed_scopes("basic", method), Scopes{});
    }
}

}  // namespace
}  // namespace ombrix::protocol
