/*
 * Checks a scan that tells whether JSON text nests brackets deeper than a limit, without parsing
 * it.
 */
#include "protocol/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix::protocol {
namespace {

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        std::string text;
        // The deepest level still accepted: three nested brackets pass with 3 and fail with 2.
        // Brackets in strings do not count, even after an escaped quote, and unmatched closing
        // ones do no harm.
        std::size_t limit;
        bool deeper;
    } cases[] = {
        {R"({"type":"ping"})", 1, false},
        {R"({"a":{"b":[1]}})", 3, false},
        {R"({"a":{"b":[1]}})", 2, true},
        {R"([[],[],[]])", 2, false},
        {R"({"s":"[[[[{{{{"})", 1, false},
        {R"({"s":"\"[[[["})", 1, false},
        {R"({"s":"\\","a":[[1]]})", 2, true},
        {std::string(60'000, '['), 8, true},
        {std::string(8, '[') + std::string(8, ']'), 8, false},
        {"]]]][", 1, false},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nested_deeper_than(c.text, c.limit), c.deeper) << c.text.substr(0, 40);
    }
}

}  // namespace
}  // namespace ombrix::protocol
