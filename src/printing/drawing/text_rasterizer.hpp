#pragma once

// Draws shaped text into one-bit pictures, for receipt lines in scripts that the printer's own
// character set lacks. Shaping matters: Indic scripts join letters into conjuncts and move
// vowel signs, which only a shaping engine gets right; Arabic, Hebrew and Urdu read right to
// left with their numbers left to right, which only the bidirectional algorithm gets right.
// One unit per platform: HarfBuzz with FreeType, FriBidi and fontconfig's fonts elsewhere, GDI
// with Uniscribe on Windows.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "printing/drawing/mono_bitmap.hpp"

namespace quillbarrow::printing {

// A character that no installed font draws (it prints as a box), with its script's name.
struct UndrawnCharacter {
    char32_t code_point = 0;
    std::string script;  // "Tamil", "Devanagari", ...; "" for one of no script of its own
};

// Text is drawn at `scale` 1 (a normal receipt line, about 24 dots high like the printer's
// 12 × 24 font) or 2 (double width and height). Each text is one paragraph of the
// bidirectional algorithm, its direction from its first strong character: measure and draw lay
// it out in the order it reads, left to right on the picture.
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

    // The text's characters that no installed font has, in text order; spaces and invisible
    // format characters need no glyph and are never among them.
    virtual std::vector<UndrawnCharacter> undrawn(std::string_view utf8) = 0;
};

// The font size in pixels that draws text at `scale`: the height of the printer's own font.
inline int raster_font_pixels(int scale) {
    return 24 * scale;
}

// How often at most the fonts are looked at again for fonts installed or removed since (where
// the platform can: fontconfig's configuration and font directories on POSIX; on Windows the
// fonts are those installed when the rasterizer was made).
inline constexpr std::chrono::milliseconds FONT_RESCAN_PAUSE{5000};

// The platform's rasterizer, made on first use and shared by the process. Its calls are
// serialised, so any thread may use it. Throws std::runtime_error when no font can be loaded.
TextRasterizer& text_rasterizer();

// A rasterizer of its own, with the fonts the environment's font configuration names now
// (FONTCONFIG_FILE on POSIX), looked at again at most every `rescan_pause`: for tests that
// choose their fonts. Thread-safe like the shared one.
std::unique_ptr<TextRasterizer> make_text_rasterizer(
    std::chrono::milliseconds rescan_pause = FONT_RESCAN_PAUSE);

}  // namespace quillbarrow::printing
