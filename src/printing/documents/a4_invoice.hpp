#pragma once

#include <string_view>

#include "json/value.hpp"
#include "printing/drawing/device_context.hpp"

namespace quillbarrow::printing {

// Draws the receipt as an A4 tax invoice, one document named "Quillbarrow A4 Invoice", on
// `context`: the layout follows the page width, height and resolution the context reports.
// Fails with the failure of the receipt, of drawing or of the device; a failure once the
// document has started aborts it first.
//
// An invoice that fits its page is one page. A longer one continues its item table on further
// pages, each starting with the invoice number and date and the table's heading; the summary,
// the total, the payment line and the footer come once, after the last item, on the last page;
// every page ends with "Page N of M"; and nothing is drawn outside the page's margins. Only a
// page too short for a continuation page (its heading, one item and the closing rows: 15 to
// 18 cm, by resolution) gets the whole invoice on one page, cut where the page ends.
//
// Every text is drawn as given ("&" included) on one line, clipped at its box. Amounts and
// quantities are never clipped: a value wider than its column takes room from the columns on
// its left, the item name or label giving way; an invoice whose values fit its columns is
// drawn exactly in them.
void draw_a4_invoice(const json::Value& receipt, DeviceContext& context);

// The name of the invoice's document, and of its job in a printer's queue.
inline constexpr std::string_view A4_INVOICE_TITLE = "Quillbarrow A4 Invoice";

}  // namespace quillbarrow::printing
