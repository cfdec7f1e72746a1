#pragma once

// A device context that draws a PDF document on A4 paper (595.28 × 841.89 pt), so that the A4
// invoice can print through CUPS, which converts PDF for any printer. The layout sees a device
// of 600 units per inch, HORZRES and VERTRES being the A4 width and height (4960 by 7015
// units), mapped onto points. Each page drawn is a page of the document.
//
// Text goes through the raster text's fontconfig chain (font_chain_posix.hpp), shaped by
// HarfBuzz and drawn by cairo with FreeType's fonts: "Arial" asks for Arial itself or its
// metric-compatible Liberation Sans (or Arimo), characters a font lacks come from another font
// that has them, and scripts that need shaping are shaped, without kerning or ligatures, as
// GDI draws. Text is drawn as given ("&" included) on one line, clipped at its box, as GDI's
// DrawText does with the flags the invoice uses, and stays text in the PDF. Lines are one
// device unit wide, as GDI's default pen.
//
// Built on systems with cairo; elsewhere creating a context fails with a message.

#include <memory>

#include "printing/drawing/device_context.hpp"

namespace quillbarrow::printing {

inline constexpr double PDF_PAGE_WIDTH_PT = 595.28;
inline constexpr double PDF_PAGE_HEIGHT_PT = 841.89;
inline constexpr int PDF_DOTS_PER_INCH = 600;

// A PDF context; its document is taken with take_document once end_document has run. Throws
// on a build without PDF output.
std::unique_ptr<DocumentDeviceContext> make_pdf_device_context();

}  // namespace quillbarrow::printing
