#pragma once
// The program's fixed names and addresses; none of them is configurable at run time.

#include <string_view>

#include "config/build_config.h"

namespace ombrix::version {

inline constexpr std::string_view kVersion = "1.0.0";

}  // namespace ombrix::version

namespace ombrix::config {

inline constexpr std::string_view kApiPrefix = "/api/ombrix";
inline constexpr std::string_view kAuthFileName = "auth";
inline constexpr std::string_view kLogFileName = "ombrix.log";
// The folder of interrupted searches and unsent results.
inline constexpr std::string_view kKeptDirName = "kept";
// Each method's last measured search rate, for the page's estimates.
inline constexpr std::string_view kRatesFileName = "rates.json";
inline constexpr std::string_view kConfigDirName = "ombrix";
inline constexpr std::string_view kUpdateUrl = build::kUpdateUrl;

}  // namespace ombrix::config
