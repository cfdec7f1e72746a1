#pragma once

// Draws shaped text into one-bit pictures, for receipt lines in scripts that the printer's own
// character set lacks. Shaping matters: Indic scripts join letters into conjuncts and move
// vowel signs, which only a shaping engine gets right. One unit per platform: HarfBuzz with
// FreeType and fontconfig's fonts elsewhere, GDI with Uniscribe on Windows.

#include <string>
#include <string_view>
#include <vector>

#include "printing/drawing/mono_bitmap.hpp"

namespace quillbarrow::printing {

// Text is drawn at `scale` 1 (a normal receipt line, about 24 dots high like the printer's
// 12 × 24 font) or 2 (double width and height).
class TextRasterizer {
public:
    virtual ~TextRasterizer() = default;

    // The advance width in dots of the shaped text.
    virtual int measure(std::string_view utf8, int scale) = 0;

    // Draws the text in black with its left edge at `x` and its baseline at `baseline`,
    // clipped to the picture.
    virtual void draw(std::string_view utf8, int x, int baseline, int scale,
                      MonoBitmap& picture) = 0;

    // The fonts that draw the text, in the order first used (file names on POSIX, face names on
    // Windows), so that tests can tell which fonts a picture comes from.
    virtual std::vector<std::string> fonts_for(std::string_view utf8) = 0;
};

// The font size in pixels that draws text at `scale`: the height of the printer's own font.
inline int raster_font_pixels(int scale) {
    return 24 * scale;
}

// The platform's rasterizer, made on first use and shared by the process. Its calls are
// serialised, so any thread may use it. Throws std::runtime_error when no font can be loaded.
TextRasterizer& text_rasterizer();

}  // namespace quillbarrow::printing
