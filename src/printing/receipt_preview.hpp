#pragma once

// Previews of a receipt without a printer: the A4 invoice as SVG or PDF, and the ESC/POS stream
// as the text a thermal printer would show. All run the same rendering code as printing does.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "printing/svg_device_context.hpp"

namespace quillbarrow::printing {

// The A4 invoice of the receipt drawn on an SVG page. Throws when the receipt can't be rendered.
std::string a4_invoice_svg(const json::Value& receipt, const SvgPage& page);

// The A4 invoice of the receipt as the PDF document that CUPS systems print. Throws when the
// receipt can't be rendered, or on a build without PDF output.
std::string a4_invoice_pdf(const json::Value& receipt);

// An ESC/POS stream as the lines a printer `columns` characters wide prints: each line inside a
// frame, justified as the stream says, double-width characters two columns wide, long lines
// wrapped, a marker column ("D" double size, "B" emphasised) with a legend below, and cuts
// shown as a cut line.
std::string escpos_text(std::string_view stream, int columns);

// The ESC/POS receipt of the payload as text, at the width its paper_width selects.
std::string escpos_receipt_text(const json::Value& receipt);

// The preview tool:
//   quillbarrow-preview RECEIPT.json OUT.svg [--dpi N] [--page-width-mm W]
//   quillbarrow-preview RECEIPT.json OUT.pdf
//   quillbarrow-preview RECEIPT.json OUT.txt
// Returns the exit status: 0 when written, 2 for bad arguments or a receipt that can't be read or
// rendered, 1 when the output can't be written. Failures write one line to `errors`.
int run_preview(const std::vector<std::string>& arguments, std::ostream& errors);

}  // namespace quillbarrow::printing
