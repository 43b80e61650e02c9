#pragma once
// The seven scoring methods and their fixed descriptions. Constant data, safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ombrix::compute {

// The number is what is stored and passed, also into the GPU kernels.
enum class Method : std::uint32_t {
    lowest_delta_total = 0,
    sliding_window_mae = 1,
    window_correlation = 2,
    trend_direction = 3,
    multi_window_consensus = 4,
    delta_pattern = 5,
    holt_winters = 6,
};

struct MethodInfo {
    Method method;
    std::string_view id;
    std::string_view name;
    std::string_view score_field;
    bool higher_is_better;
    unsigned min_drawings;
    unsigned list_count;
    std::string_view description;
};

inline constexpr std::array<Method, 7> kMethods = {
    Method::lowest_delta_total, Method::sliding_window_mae,     Method::window_correlation,
    Method::trend_direction,    Method::multi_window_consensus, Method::delta_pattern,
    Method::holt_winters,
};

// The most drawings one job compares against.
inline constexpr std::size_t kMaxSetSize = 64;

// A value above 6 is read as Holt-Winters.
const MethodInfo& method_info(Method method);

// Exact, case-sensitive match of a method id.
std::optional<Method> parse_method(std::string_view id);

// The named values that the method's full evaluation adds to a Result, in order.
std::vector<std::string_view> field_names(Method method);

bool list_lower_is_better(Method method, int list);

}  // namespace ombrix::compute
