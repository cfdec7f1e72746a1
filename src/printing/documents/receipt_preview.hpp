#pragma once

// Previews of a receipt without a printer: the A4 invoice as SVG or PDF, and the ESC/POS stream
// as the text a thermal printer would show. All run the same rendering code as printing does.

#include <string>

#include "json/value.hpp"
#include "printing/documents/thermal_preview.hpp"
#include "printing/drawing/svg_device_context.hpp"

namespace quillbarrow::printing {

// The A4 invoice of the receipt drawn on SVG pages of the given size, one below the other when
// it takes several. Throws when the receipt can't be rendered.
std::string a4_invoice_svg(const json::Value& receipt, const SvgPage& page);

// The A4 invoice of the receipt as the PDF document that CUPS systems print. Throws when the
// receipt can't be rendered, or on a build without PDF output.
std::string a4_invoice_pdf(const json::Value& receipt);

}  // namespace quillbarrow::printing
