#pragma once

// The mark that tells the icon's states apart, drawn on the product's own picture: a filled
// circle in the bottom right corner in the look's colour (green paired, amber not paired, red
// attention, with a white "!" so that colour is not the only difference), ringed in white so
// that it stands out from the picture under it; starting and stopped grey the whole picture
// instead, as something that isn't running.

#include <cstdint>
#include <vector>

#include "tray/tray_state.hpp"

namespace quillbarrow::tray {

// The look's colour, 0xRRGGBB: its dot's, or the grey of a picture that isn't running.
std::uint32_t badge_colour(TrayLook look);

// Paints the badge over a square picture of `size` by `size` pixels, rows top down, each pixel
// 0xAARRGGBB with straight (not premultiplied) alpha, as a Windows icon's colour bitmap holds
// them. Edges are smoothed; pixels outside the badge are left as they are. Starting and stopped
// make every pixel a grey of its own brightness, its alpha kept.
void paint_badge(std::vector<std::uint32_t>& pixels, int size, TrayLook look);

}  // namespace quillbarrow::tray
