#pragma once

// Advance widths of Arial, for measuring text where no font engine is at hand (the SVG preview,
// which must lay out the same on every system). Liberation Sans is metric-compatible with Arial,
// and these are its widths.

#include <string_view>

namespace quillbarrow::printing {

// Arial's design grid and vertical metrics, in font units.
inline constexpr int ARIAL_UNITS_PER_EM = 2048;
inline constexpr int ARIAL_ASCENT = 1854;
inline constexpr int ARIAL_DESCENT = 434;

// The em size in device units that a GDI font height asks for in a font of Arial's metrics: a
// negative height is the character height (the em), a positive one the cell height (ascent plus
// descent), and 0 the default of 12 points at the given resolution.
double arial_em_size(int height, int dots_per_inch);

// The advance of the text in font units: regular widths below weight 600, bold from there on.
// The table holds ASCII, Latin-1 and the common dashes, quotes, bullet, ellipsis, euro and minus
// sign; any other code point counts one em, so that a text is never measured narrower than it
// can be drawn.
long long arial_advance(std::string_view utf8, int weight);

}  // namespace quillbarrow::printing
