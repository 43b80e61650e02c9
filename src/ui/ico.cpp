/*
 * Walks the directory of a Windows icon file and converts its usable bitmaps to RGBA, keeping the
 * widest. Each entry is first checked to lie inside the file, then its bitmap header and pixel
 * size are checked before pixels are copied. An entry that fails is skipped without rejecting the
 * rest.
 */
#include "ui/ico.h"

#include <cstddef>
#include <utility>

namespace ombrix::ui {
namespace {

constexpr std::size_t kFileHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint32_t kMinBitmapHeaderSize = 40;

// Little-endian. The unsigned char step stops a byte such as 0x80 from being sign-extended.
// Nothing is bounds-checked here: callers must ensure that the bytes exist.
std::uint32_t read_u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8U;
}

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    return read_u16(bytes, at) | read_u16(bytes, at + 2) << 16U;
}

std::int32_t read_i32(std::string_view bytes, std::size_t at) {
    return static_cast<std::int32_t>(read_u32(bytes, at));
}

// The image's bytes when the directory entry points inside the file, else nothing.
std::optional<std::string_view> entry_image(std::string_view file, std::size_t entry) {
    const std::size_t size = read_u32(file, entry + 8);
    const std::size_t offset = read_u32(file, entry + 12);
    // Comparing with the space left avoids a sum that could overflow: in a 100-byte file, offset
    // 90 and size 20 fail because only 10 bytes remain.
    if (offset >= file.size() || size > file.size() - offset) return std::nullopt;
    // This minimum also covers the fixed header reads in decode_bitmap, the last of which ends at
    // byte 20.
    if (size < kMinBitmapHeaderSize) return std::nullopt;
    return file.substr(offset, size);
}

// An uncompressed 32-bit bitmap whose pixels fit in `image`, converted; else nothing.
std::optional<Icon> decode_bitmap(std::string_view image) {
    const std::uint32_t header_size = read_u32(image, 0);
    const std::int32_t width = read_i32(image, 4);
    const std::int32_t height_field = read_i32(image, 8);  // pixels, then the transparency mask
    const std::uint32_t bits_per_pixel = read_u16(image, 14);
    const std::uint32_t compression = read_u32(image, 16);
    // These limits cap the pixel buffer at 256 x 256 x 4 = 262144 bytes. PNG data fails here,
    // since its signature bytes read as a width far above 256.
    if (header_size < kMinBitmapHeaderSize || width < 1 || width > 256 || height_field < 2 ||
        height_field > 513 || bits_per_pixel != 32 || compression != 0) {
        return std::nullopt;
    }
    // The field counts the mask's rows too: 64 means 32 rows of pixels.
    const std::int32_t height = height_field / 2;
    const auto row_bytes = static_cast<std::size_t>(width) * 4;
    const std::size_t pixel_bytes = row_bytes * static_cast<std::size_t>(height);
    // A 32 x 32 image with a 40-byte header needs 40 + 4096 bytes; the mask is neither required
    // nor read.
    if (image.size() < std::size_t{header_size} + pixel_bytes) return std::nullopt;

    Icon icon{.width = width, .height = height, .pixels = std::vector<std::uint8_t>(pixel_bytes)};
    const std::string_view rows = image.substr(header_size, pixel_bytes);
    for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
        // Stored bottom row first, each pixel as blue, green, red, alpha.
        const std::string_view source = rows.substr(pixel_bytes - (row + 1) * row_bytes, row_bytes);
        std::uint8_t* target = icon.pixels.data() + row * row_bytes;
        for (std::size_t at = 0; at < row_bytes; at += 4) {
            target[at] = static_cast<std::uint8_t>(source[at + 2]);
            target[at + 1] = static_cast<std::uint8_t>(source[at + 1]);
            target[at + 2] = static_cast<std::uint8_t>(source[at]);
            target[at + 3] = static_cast<std::uint8_t>(source[at + 3]);
        }
    }
    return icon;
}

}  // namespace

std::optional<Icon> decode_ico(std::string_view bytes) {
    if (bytes.size() < kFileHeaderSize) return std::nullopt;
    const std::uint32_t reserved = read_u16(bytes, 0);
    const std::uint32_t type = read_u16(bytes, 2);
    const std::uint32_t count = read_u16(bytes, 4);
    if (reserved != 0 || type != 1 || count == 0) return std::nullopt;
    // With the whole directory present, entry_image can read its entry fields without further
    // checks.
    if (bytes.size() < kFileHeaderSize + kEntrySize * count) return std::nullopt;

    std::optional<Icon> widest;
    for (std::size_t index = 0; index < count; ++index) {
        const auto image = entry_image(bytes, kFileHeaderSize + kEntrySize * index);
        if (!image) continue;
        auto icon = decode_bitmap(*image);
        if (icon && (!widest || icon->width > widest->width)) widest = std::move(icon);
    }
    return widest;
}

}  // namespace ombrix::ui
