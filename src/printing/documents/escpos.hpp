#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace quillbarrow::printing {

// The most bytes one receipt may take: six times what 10,000 plain item rows at 64 columns
// need, and far more paper than any till prints.
inline constexpr std::size_t MAX_ESCPOS_RECEIPT_BYTES = 4 * 1024 * 1024;

// How a printer gets the lines that hold characters outside ASCII.
enum class TextMode {
    ascii,   // as text, accents as their base letters and other letters left out (what every
             // printer's character set prints)
    raster,  // as pictures drawn in the shop's own script; pure ASCII lines stay text
};

struct EscposOptions {
    TextMode text = TextMode::ascii;
};

// A rendered receipt, with the text of each raster picture in the order of the stream, so
// that a preview can show what the pictures say.
struct EscposRendering {
    std::string stream;
    std::vector<std::string> picture_texts;
};

// The ESC/POS byte stream of a receipt payload at the width its `paper_width` selects.
// Amounts and quantities are never cut: a row too narrow for them shortens the item name or
// label first, then puts the value right-aligned on a line of its own. Header and footer lines
// are never cut either: they wrap between words (the double-size shop name at half the width).
// Text printed as text has its letters outside ASCII mapped to ASCII before rows are padded.
// Throws std::runtime_error when the receipt can't be rendered, or would take more than
// MAX_ESCPOS_RECEIPT_BYTES.
std::string escpos_receipt(const json::Value& receipt, const EscposOptions& options = {});
EscposRendering escpos_rendering(const json::Value& receipt, const EscposOptions& options = {});

// The line width in characters for a receipt's paper_width text: 48 for "80", 64 for "110"
// and "112", else 32.
std::size_t escpos_line_width(std::string_view paper_width);

}  // namespace quillbarrow::printing
