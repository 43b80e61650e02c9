/*
 * Looks up the icon asset and decodes it, treating an unset lookup like a missing file.
 */
#include "ui/window_icon.h"

namespace ombrix::ui {

std::optional<Icon> window_icon(const AssetLookup& find_asset) {
    if (!find_asset) return std::nullopt;
    const auto file = find_asset(kWindowIconAsset);
    if (!file) return std::nullopt;
    return decode_ico(*file);
}

}  // namespace ombrix::ui
