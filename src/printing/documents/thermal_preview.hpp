#pragma once

// Previews of ESC/POS streams: the receipt a thermal printer would print, as framed text or as
// an SVG picture of the paper. Both read the stream with one interpreter that knows every
// command the renderer emits, so that no command is ever shown as printed text.

#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "printing/documents/escpos.hpp"

namespace quillbarrow::printing {

// An ESC/POS stream as the lines a printer `columns` characters wide prints: each line inside a
// frame, justified as the stream says, double-width characters two columns wide, long lines
// wrapped, a marker column ("D" double size, "B" emphasised, "R" a picture, "Q" a QR code)
// with a legend below, and cuts and drawer pulses shown outside the frame. Pictures show as
// the text of `picture_texts` in stream order, or as their size when there is none.
std::string escpos_text(std::string_view stream, int columns,
                        const std::vector<std::string>& picture_texts = {});

// The same stream as an SVG picture of the paper: 12 dots per column, text in a monospace font,
// pictures dot by dot and QR codes module by module (a framed box where this build has no QR
// encoder).
std::string escpos_svg(std::string_view stream, int columns);

// The ESC/POS receipt of the payload as text or SVG, at the width its paper_width selects.
std::string escpos_receipt_text(const json::Value& receipt, const EscposOptions& options = {});
std::string escpos_receipt_svg(const json::Value& receipt, const EscposOptions& options = {});

}  // namespace quillbarrow::printing
