#pragma once

// Previews of a receipt without a printer: the A4 invoice as SVG or PDF, and the ESC/POS stream
// as the text a thermal printer would show. All run the same rendering code as printing does.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "printing/svg_device_context.hpp"
#include "printing/thermal_preview.hpp"

namespace quillbarrow::printing {

// The A4 invoice of the receipt drawn on an SVG page. Throws when the receipt can't be rendered.
std::string a4_invoice_svg(const json::Value& receipt, const SvgPage& page);

// The A4 invoice of the receipt as the PDF document that CUPS systems print. Throws when the
// receipt can't be rendered, or on a build without PDF output.
std::string a4_invoice_pdf(const json::Value& receipt);

// The preview tool:
//   quillbarrow-preview RECEIPT.json OUT.svg [--dpi N] [--page-width-mm W]   the A4 invoice
//   quillbarrow-preview RECEIPT.json OUT.pdf                                  the same as PDF
//   quillbarrow-preview RECEIPT.json OUT.svg --thermal [--text ascii|raster]  the ESC/POS receipt
//   quillbarrow-preview RECEIPT.json OUT.txt [--text ascii|raster]            the same as text
// Returns the exit status: 0 when written, 2 for bad arguments or a receipt that can't be read or
// rendered, 1 when the output can't be written. Failures write one line to `errors`.
int run_preview(const std::vector<std::string>& arguments, std::ostream& errors);

}  // namespace quillbarrow::printing
