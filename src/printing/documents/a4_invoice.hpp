#pragma once

#include <string_view>

#include "json/value.hpp"
#include "printing/drawing/device_context.hpp"

namespace quillbarrow::printing {

// Draws the receipt as a one-page A4 tax invoice, one document named "Quillbarrow A4 Invoice",
// on `context`: the layout follows the page width and resolution the context reports. Fails
// with the failure of the receipt, of drawing or of the device; a failure once the document has
// started aborts it first.
//
// Every text is drawn as given ("&" included) on one line, clipped at its box. Amounts and
// quantities are never clipped: a value wider than its column takes room from the columns on
// its left, the item name or label giving way; an invoice whose values fit its columns is
// drawn exactly in them.
void draw_a4_invoice(const json::Value& receipt, DeviceContext& context);

// The name of the invoice's document, and of its job in a printer's queue.
inline constexpr std::string_view A4_INVOICE_TITLE = "Quillbarrow A4 Invoice";

}  // namespace quillbarrow::printing
