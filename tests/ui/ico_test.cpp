// Icon files as the build ships them, and files built to break a careless decoder.

#include "ui/ico.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ombrix::ui {
namespace {

// Builds small icon files in memory, byte by byte, and checks what decode_ico makes of them.
// bitmap and png_image make single images, icon_file puts a directory in front of them, and
// expect_image compares the decoded pixels with the pattern that bitmap drew. The rejection tests
// start from such a good file and spoil one field, cut it short or damage it at random. One test
// reads the icon file named by the build instead.
void put_u16(std::string& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<char>(value & 0xffU);
    bytes[at + 1] = static_cast<char>((value >> 8U) & 0xffU);
}

// Low half first, so 0x12345678 is stored as the bytes 78 56 34 12.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
    put_u16(bytes, at, value & 0xffffU);
    put_u16(bytes, at + 2, value >> 16U);
}

// The pixel a test image has at (x, y) counted from the top: red x, green y, blue the width.
std::array<std::uint8_t, 4> expected_pixel(int width, int x, int y) {
    return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
            static_cast<std::uint8_t>(width), 200};
}

// A 32-bit uncompressed image as icon files store it: header, rows bottom first as blue,
// green, red, alpha, then the 1-bit transparency mask.
std::string bitmap(int width, int height) {
    std::string image(40, '\0');
    put_u32(image, 0, 40);
    put_u32(image, 4, static_cast<std::uint32_t>(width));
    // The height field counts the rows of the mask as well as those of the pixels, so a 16-row
    // image stores 32.
    put_u32(image, 8, static_cast<std::uint32_t>(height * 2));
    put_u16(image, 12, 1);
    put_u16(image, 14, 32);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const auto [red, green, blue, alpha] = expected_pixel(width, x, y);
            image += {static_cast<char>(blue), static_cast<char>(green), static_cast<char>(red),
                      static_cast<char>(alpha)};
        }
    }
    // Mask rows are one bit per pixel, padded to whole groups of 4 bytes: width 16 gives 47 / 32 *
    // 4 = 4 bytes, width 64 gives 95 / 32 * 4 = 8.
    const auto mask_row = static_cast<std::size_t>((width + 31) / 32 * 4);
    image.append(mask_row * static_cast<std::size_t>(height), '\0');
    return image;
}

// The explicit length 8 takes the signature as raw bytes. With the filler the image has 128 bytes,
// more than a 40-byte bitmap header, so it cannot be told from a bitmap by being too short.
std::string png_image() { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(120, 'p'); }

// Leaves the width and height bytes of each directory entry at zero, so a decoder that looks for
// the widest image has to take the sizes from the image headers.
std::string icon_file(const std::vector<std::string>& images) {
    std::string file(6 + 16 * images.size(), '\0');
    put_u16(file, 2, 1);
    put_u16(file, 4, static_cast<std::uint32_t>(images.size()));
    for (std::size_t index = 0; index < images.size(); ++index) {
        const std::size_t entry = 6 + 16 * index;
        put_u32(file, entry + 8, static_cast<std::uint32_t>(images[index].size()));
        // Must run before the image is appended: the file's size at this point is the offset where
        // the image will start, 6 + 16 = 22 for the first image of a one-image file.
        put_u32(file, entry + 12, static_cast<std::uint32_t>(file.size()));
        file += images[index];
    }
    return file;
}

// A failed ASSERT here leaves this helper, not the test that called it. The size checks come first
// because the loop below indexes pixels by the expected width and height.
void expect_image(const std::optional<Icon>& icon, int width, int height) {
    ASSERT_TRUE(icon.has_value());
    ASSERT_EQ(icon->width, width);
    ASSERT_EQ(icon->height, height);
    ASSERT_EQ(icon->pixels.size(), static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto at = static_cast<std::size_t>((y * width + x) * 4);
            const std::array<std::uint8_t, 4> pixel{icon->pixels[at], icon->pixels[at + 1],
                                                    icon->pixels[at + 2], icon->pixels[at + 3]};
            ASSERT_EQ(pixel, expected_pixel(width, x, y)) << "at " << x << "," << y;
        }
    }
}

TEST(DecodeIco, TakesTheWidestBitmapTopRowFirstInRgba) {
    // The widest image is neither first nor last, so taking either end of the directory would
    // fail.
    const auto file = icon_file({bitmap(16, 16), bitmap(64, 64), bitmap(32, 32), png_image()});
    expect_image(decode_ico(file), 64, 64);
}

TEST(DecodeIco, TakesTheSixtyFourPixelImageOfTheShippedWindowIcon) {
    std::ifstream file(OMBRIX_WINDOW_ICON_FILE, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    const auto icon = decode_ico(bytes);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 64);
    EXPECT_EQ(icon->height, 64);
    bool any_opaque = false;
    for (std::size_t alpha = 3; alpha < icon->pixels.size(); alpha += 4) {
        // One fully opaque pixel is enough to show that the alpha bytes were not lost or all
        // cleared.
        any_opaque = any_opaque || icon->pixels[alpha] == 255;
    }
    EXPECT_TRUE(any_opaque);
}

TEST(DecodeIco, KeepsTheEarlierOfTwoEquallyWideImages) {
    // Equal widths with different heights: the second image is larger, yet the first has to win,
    // so height must not break the tie.
    expect_image(decode_ico(icon_file({bitmap(32, 8), bitmap(32, 32)})), 32, 8);
}

TEST(DecodeIco, FindsNothingInAFileOfPngImages) {
    EXPECT_FALSE(decode_ico(icon_file({png_image(), png_image()})).has_value());
}

TEST(DecodeIco, RejectsHostileHeaders) {
    const std::size_t entry = 6;
    const std::size_t header = 6 + 16;
    const std::size_t size_field = entry + 8;
    const std::size_t offset_field = entry + 12;
    struct Case {
        const char* what;
        std::function<void(std::string&)> spoil;
    };
    // Each row spoils one field of a good 16 × 16 file, whose image has 40 + 1024 + 64 = 1128
    // bytes in a file of 1150. The offset 0xfffffff0 plus 1128 wraps in 32 bits to 1112, which
    // would pass a careless end check. Height field 1 halves to no rows and 514 to 257, one above
    // the limit of 256; 0xffffffe0 is -32 as a signed number. The last row leaves 1063 bytes, one
    // too few for header and pixels.
    const std::vector<Case> cases{
        {"reserved field set", [](auto& f) { put_u16(f, 0, 1); }},
        {"a cursor file", [](auto& f) { put_u16(f, 2, 2); }},
        {"no images", [](auto& f) { put_u16(f, 4, 0); }},
        {"directory past the end", [](auto& f) { put_u16(f, 4, 0xffff); }},
        {"offset at the end",
         [&](auto& f) { put_u32(f, offset_field, static_cast<std::uint32_t>(f.size())); }},
        {"size past the end", [&](auto& f) { put_u32(f, size_field, 0xffffffff); }},
        {"size wrapping around", [&](auto& f) { put_u32(f, offset_field, 0xfffffff0); }},
        {"size below a header", [&](auto& f) { put_u32(f, size_field, 39); }},
        {"header size below 40", [&](auto& f) { put_u32(f, header, 39); }},
        {"header size past the image", [&](auto& f) { put_u32(f, header, 0xffffffff); }},
        {"width 0", [&](auto& f) { put_u32(f, header + 4, 0); }},
        {"width 257", [&](auto& f) { put_u32(f, header + 4, 257); }},
        {"negative width", [&](auto& f) { put_u32(f, header + 4, 0xfffffff0); }},
        {"height field 1", [&](auto& f) { put_u32(f, header + 8, 1); }},
        {"height field 514", [&](auto& f) { put_u32(f, header + 8, 514); }},
        {"top-down height", [&](auto& f) { put_u32(f, header + 8, 0xffffffe0); }},
        {"24 bits per pixel", [&](auto& f) { put_u16(f, header + 14, 24); }},
        {"compressed", [&](auto& f) { put_u32(f, header + 16, 3); }},
        {"pixels past the image size",
         [&](auto& f) { put_u32(f, size_field, 40 + 16 * 16 * 4 - 1); }},
    };
    const std::string valid = icon_file({bitmap(16, 16)});
    // Without this check the cases below could pass because the undamaged file was refused as
    // well.
    ASSERT_TRUE(decode_ico(valid).has_value());
    for (const auto& [what, spoil] : cases) {
        std::string file = valid;
        spoil(file);
        EXPECT_FALSE(decode_ico(file).has_value()) << what;
    }
}

TEST(DecodeIco, FindsNothingInATruncatedFile) {
    const std::string file = icon_file({bitmap(16, 16)});
    const std::size_t image_end = 6 + 16 + 40 + 16 * 16 * 4 + 16 * 4;
    ASSERT_EQ(file.size(), image_end);
    // From length 1086 on every pixel is there and just mask bytes are missing. Those files must
    // be refused too, since the directory entry's size reaches past their end.
    for (std::size_t length = 0; length < file.size(); ++length) {
        EXPECT_FALSE(decode_ico(std::string_view(file).substr(0, length)).has_value()) << length;
    }
}

// Random damage to a good file must never read outside it (the sanitizers watch) and never
// yield an image whose pixels disagree with its size.
TEST(DecodeIco, SurvivesRandomDamage) {
    const std::string valid = icon_file({bitmap(16, 16), png_image(), bitmap(32, 32)});
    // A fixed seed repeats the same damage in each run, so a failing round can be reproduced; the
    // deadline may end the sequence early but does not alter it.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> position(0, valid.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> damage(1, 8);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; round < 20000 && std::chrono::steady_clock::now() < deadline; ++round) {
        std::string file = valid;
        for (int hit = damage(random); hit > 0; --hit) {
            // Mostly the directory and headers, where the decoder makes its decisions.
            const std::size_t at = hit % 2 == 0 ? position(random) % 120 : position(random);
            file[at] = static_cast<char>(byte(random));
        }
        // About one file in four is also cut to a random length, which may be 0.
        file.resize(position(random) % 4 == 0 ? position(random) : file.size());
        const auto icon = decode_ico(file);
        // Either outcome is fine: damage that hits nothing but pixel bytes still leaves a
        // decodable image, whose size must then keep the limits below.
        if (!icon) continue;
        ASSERT_GE(icon->width, 1);
        ASSERT_LE(icon->width, 256);
        ASSERT_GE(icon->height, 1);
        ASSERT_LE(icon->height, 256);
        ASSERT_EQ(icon->pixels.size(), static_cast<std::size_t>(icon->width * icon->height * 4));
    }
}

}  // namespace
}  // namespace ombrix::ui
