#pragma once
// Decodes Windows icon files into RGBA pixels. Pure function of its input: any bytes, however
// malformed, give an icon or nothing.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ombrix::ui {

struct Icon {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // red, green, blue, alpha; top row first; no padding
};

// The widest uncompressed 32-bit image of the file (the earliest among equals). Images stored
// as PNG are skipped.
std::optional<Icon> decode_ico(std::string_view bytes);

}  // namespace ombrix::ui
