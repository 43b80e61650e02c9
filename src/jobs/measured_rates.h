#pragma once
// The search rate each method last measured on this computer, kept in the configuration
// directory: the page's estimate before a job then holds in any browser, any window and after
// a restart.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "jobs/records.h"

namespace ombrix::jobs {

// A search's first seconds start its threads and devices; a rate taken over fewer would
// promise a later, longer job too slow a pace.
inline constexpr double kRateSettlesAfterSeconds = 3.0;

// {"<method id>": {"pairs_per_second", "drawings", "devices"}}, as the file and the page have it.
nlohmann::json rates_json(const MeasuredRates& rates);

// Empty when the file does not exist. Throws std::runtime_error naming the file and what is
// wrong with it when it cannot be read.
MeasuredRates read_rates(const std::filesystem::path& file);
// Throws std::filesystem::filesystem_error.
void write_rates(const std::filesystem::path& file, const MeasuredRates& rates);

}  // namespace ombrix::jobs
