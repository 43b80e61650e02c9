#pragma once
// The app window's icon, taken from the page's embedded files. Thread-safe when the lookup is.

#include <functional>
#include <optional>
#include <string_view>

#include "ui/ico.h"

namespace ombrix::ui {

inline constexpr std::string_view kWindowIconAsset = "/brand/ombrix-mark-light.ico";

// The bytes of an embedded file by its request path, or nothing when there is none.
using AssetLookup = std::function<std::optional<std::string_view>(std::string_view path)>;

// Nothing when the icon file is missing or cannot be decoded.
std::optional<Icon> window_icon(const AssetLookup& find_asset);

}  // namespace ombrix::ui
