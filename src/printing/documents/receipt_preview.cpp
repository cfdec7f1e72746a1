/*
 * Draws a receipt's A4 invoice on an SVG or PDF device context and returns the finished document,
 * which may be taken only after draw_a4_invoice has drawn everything.
 */
#include "printing/documents/receipt_preview.hpp"

#include <memory>

#include "printing/documents/a4_invoice.hpp"
#include "printing/drawing/pdf_device_context.hpp"

namespace quillbarrow::printing {

std::string a4_invoice_svg(const json::Value& receipt, const SvgPage& page) {
    SvgDeviceContext svg(page);
    draw_a4_invoice(receipt, svg);
    return svg.take_document();
}

std::string a4_invoice_pdf(const json::Value& receipt) {
    const std::unique_ptr<DocumentDeviceContext> pdf = make_pdf_device_context();
    draw_a4_invoice(receipt, *pdf);
    return pdf->take_document();
}

}  // namespace quillbarrow::printing
