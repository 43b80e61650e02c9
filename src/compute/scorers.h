#pragma once
// The seven method types and the dispatch from a Method value to its type, so that whatever
// runs a scorer is compiled once per method.

#include <utility>

#include "compute/delta_pattern.h"
#include "compute/holt_winters.h"
#include "compute/lowest_delta_total.h"
#include "compute/method.h"
#include "compute/multi_window_consensus.h"
#include "compute/sliding_window_mae.h"
#include "compute/trend_direction.h"
#include "compute/window_correlation.h"

namespace ombrix::compute {

// Calls `f` with a value of the method's type; a value above 6 is Holt-Winters.
template <class F>
decltype(auto) with_scorer(Method method, F&& f) {
    switch (method) {
        case Method::lowest_delta_total:
            return std::forward<F>(f)(LowestDeltaTotal{});
        case Method::sliding_window_mae:
            return std::forward<F>(f)(SlidingWindowMae{});
        case Method::window_correlation:
            return std::forward<F>(f)(WindowCorrelation{});
        case Method::trend_direction:
            return std::forward<F>(f)(TrendDirection{});
        case Method::multi_window_consensus:
            return std::forward<F>(f)(MultiWindowConsensus{});
        case Method::delta_pattern:
            return std::forward<F>(f)(DeltaPattern{});
        case Method::holt_winters:
            break;
    }
    return std::forward<F>(f)(HoltWinters{});
}

}  // namespace ombrix::compute
