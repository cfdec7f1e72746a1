// The icon's badge: each state is told apart, and nothing outside the badge changes.

#include "tray/badge.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace quillbarrow::tray {
namespace {

constexpr TrayLook LOOKS[] = {TrayLook::paired, TrayLook::not_paired, TrayLook::attention,
                              TrayLook::starting, TrayLook::stopped};

TEST(Badge, EachLookPaintsItsOwnColourInTheCornerOnly) {
    for (const int size : {16, 20, 24, 32, 48}) {
        SCOPED_TRACE(size);
        // Half transparent, half an opaque picture: the badge must sit well on both.
        std::vector<std::uint32_t> base(static_cast<std::size_t>(size) * size);
        for (std::size_t i = 0; i < base.size(); ++i) {
            base[i] = (i % size) < static_cast<std::size_t>(size / 2) ? 0x00000000 : 0xFF102030;
        }
        std::set<std::vector<std::uint32_t>> pictures;
        for (const TrayLook look : LOOKS) {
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
            // The corner pixel's badge is opaque, over the transparent half too.
            EXPECT_EQ(pixels[static_cast<std::size_t>(size - 3) * size + size - 3] >> 24, 0xFFu);
        }
        EXPECT_EQ(pictures.size(), std::size(LOOKS)) << "two looks paint the same picture";
    }
}

TEST(Badge, ColoursAreDistinctAndNotTheOnlyDifference) {
    std::set<std::uint32_t> colours;
    for (const TrayLook look : LOOKS) colours.insert(badge_colour(look));
    EXPECT_EQ(colours.size(), std::size(LOOKS));

    // Attention and stopped carry a white sign: drawn in one colour, they still differ.
    std::vector<std::uint32_t> attention(32 * 32, 0), stopped(32 * 32, 0);
    paint_badge(attention, 32, TrayLook::attention);
    paint_badge(stopped, 32, TrayLook::stopped);
    int white_attention = 0, white_stopped = 0;
    for (std::size_t i = 0; i < attention.size(); ++i) {
        white_attention += attention[i] == 0xFFFFFFFF;
        white_stopped += stopped[i] == 0xFFFFFFFF;
    }
    std::vector<std::uint32_t> paired(32 * 32, 0);
    paint_badge(paired, 32, TrayLook::paired);
    int white_paired = 0;
    for (const std::uint32_t pixel : paired) white_paired += pixel == 0xFFFFFFFF;
    EXPECT_GT(white_attention, white_paired);
    EXPECT_GT(white_stopped, white_paired);
}

}  // namespace
}  // namespace quillbarrow::tray
