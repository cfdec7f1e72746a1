#pragma once

// The mark that tells the icon's states apart: a filled circle in the picture's bottom right
// corner in the look's colour (green paired, blue not paired, amber attention, grey starting,
// red stopped), ringed in white so that it stands out from any picture under it, with a white
// "!" for attention and a white bar for stopped, so that colour is not the only difference.

#include <cstdint>
#include <vector>

#include "tray/tray_state.hpp"

namespace quillbarrow::tray {

// The look's colour, 0xRRGGBB.
std::uint32_t badge_colour(TrayLook look);

// Paints the badge over a square picture of `size` by `size` pixels, rows top down, each pixel
// 0xAARRGGBB with straight (not premultiplied) alpha, as a Windows icon's colour bitmap holds
// them. Edges are smoothed; pixels outside the badge are left as they are.
void paint_badge(std::vector<std::uint32_t>& pixels, int size, TrayLook look);

}  // namespace quillbarrow::tray
