#pragma once
// One search's input and the checks it must pass before any work starts. Plain data.

#include <cstdint>
#include <string>
#include <vector>

#include "compute/method.h"

namespace ombrix::compute {

inline constexpr std::uint32_t kMaxOffsetLimit = 100'000'000;

struct JobSpec {
    Method method = Method::lowest_delta_total;
    std::uint32_t seed_start = 0;
    std::uint32_t seed_end = 0;
    std::uint32_t max_offset = 0;         // offsets run from 0 to max_offset inclusive
    std::uint32_t range = 0;              // generated values lie from 1 to range
    std::vector<std::uint32_t> drawings;  // oldest first
    bool winning_only = false;
    std::uint64_t keep = 0;  // candidates kept per ranked list
};

// Throws std::invalid_argument whose text is the sentence to show.
void validate(const JobSpec& spec);

// Empty when the method can score these drawings, otherwise why not.
std::string unscorable_reason(Method method, const std::vector<std::uint32_t>& drawings);

// (max_offset + 1) × (seed_end − seed_start + 1).
std::uint64_t pairs_total(const JobSpec& spec);

}  // namespace ombrix::compute
