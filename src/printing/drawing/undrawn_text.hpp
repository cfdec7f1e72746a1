#pragma once

// What a print says when its text holds characters that no installed font draws: they print
// as boxes, and the shop should learn which script's fonts to install.

#include <span>
#include <string>

#include "printing/drawing/text_rasterizer.hpp"

namespace quillbarrow::printing {

// "no font draws: தமிழ் (Tamil), 中文 (Han)" for the texts' characters that the rasterizer
// finds no font for: each character once, grouped by script in the order the scripts first
// appear ("symbols" for characters of no script), at most UNDRAWN_SHOWN_PER_SCRIPT characters
// of at most UNDRAWN_SCRIPTS_SHOWN scripts, then "…". "" when every character is drawn.
std::string undrawn_warning(TextRasterizer& rasterizer, std::span<const std::string> texts);

inline constexpr std::size_t UNDRAWN_SHOWN_PER_SCRIPT = 24;
inline constexpr std::size_t UNDRAWN_SCRIPTS_SHOWN = 6;

}  // namespace quillbarrow::printing
