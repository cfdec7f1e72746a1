// The icon's badge: each state is told apart, and nothing but the badge changes.

#include "tray/badge.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace quillbarrow::tray {
namespace {

constexpr TrayLook RUNNING_LOOKS[] = {TrayLook::paired, TrayLook::not_paired, TrayLook::attention};

// Half transparent, half an opaque picture: the badge must sit well on both.
std::vector<std::uint32_t> picture(int size) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = (i % size) < static_cast<std::size_t>(size / 2) ? 0x00000000 : 0xFF176B87;
    }
    return pixels;
}

TEST(Badge, EachRunningLookPaintsItsOwnColourInTheCornerOnly) {
    for (const int size : {16, 20, 24, 32, 48}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint32_t> base = picture(size);
        std::set<std::vector<std::uint32_t>> pictures;
        for (const TrayLook look : RUNNING_LOOKS) {
            std::vector<std::uint32_t> pixels = base;
            paint_badge(pixels, size, look);
            pictures.insert(pixels);
            bool colour_shown = false;
            for (int row = 0; row < size; ++row) {
                for (int column = 0; column < size; ++column) {
                    const std::size_t i = static_cast<std::size_t>(row) * size + column;
                    // The top left stays the product's own picture.
                    if (row < size / 3 || column < size / 3) {
                        EXPECT_EQ(pixels[i], base[i]);
                    }
                    if (pixels[i] == (0xFF000000 | badge_colour(look))) colour_shown = true;
                }
            }
            EXPECT_TRUE(colour_shown) << "look " << static_cast<int>(look);
            // The corner's badge is opaque, over the transparent half too.
            EXPECT_EQ(pixels[static_cast<std::size_t>(size - 3) * size + size - 3] >> 24, 0xFFu);
        }
        EXPECT_EQ(pictures.size(), std::size(RUNNING_LOOKS)) << "two looks paint alike";
    }
}

TEST(Badge, AConnectorThatDoesntRunGreysThePictureAndKeepsItsShape) {
    const std::vector<std::uint32_t> base = picture(24);
    for (const TrayLook look : {TrayLook::stopped, TrayLook::starting}) {
        std::vector<std::uint32_t> pixels = base;
        paint_badge(pixels, 24, look);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            EXPECT_EQ(pixels[i] >> 24, base[i] >> 24) << i;
            const std::uint32_t red = (pixels[i] >> 16) & 0xFF, green = (pixels[i] >> 8) & 0xFF,
                                blue = pixels[i] & 0xFF;
            EXPECT_TRUE(red == green && green == blue) << std::hex << pixels[i];
        }
        EXPECT_NE(pixels, base);
    }
}

TEST(Badge, AttentionIsNotToldByColourAlone) {
    // Its white "!" leaves more white in the badge than the others' ring alone.
    const auto white_pixels = [](TrayLook look) {
        std::vector<std::uint32_t> pixels(32 * 32, 0);
        paint_badge(pixels, 32, look);
        int white = 0;
        for (const std::uint32_t pixel : pixels) white += pixel == 0xFFFFFFFF;
        return white;
    };
    EXPECT_GT(white_pixels(TrayLook::attention), white_pixels(TrayLook::paired) + 5);
    std::set<std::uint32_t> colours;
    for (const TrayLook look : RUNNING_LOOKS) colours.insert(badge_colour(look));
    EXPECT_EQ(colours.size(), std::size(RUNNING_LOOKS));
}

}  // namespace
}  // namespace quillbarrow::tray
