#pragma once

#include <optional>
#include <string>

#include "json/value.hpp"
#include "printing/device_context.hpp"

namespace quillbarrow::printing {

// Draws the receipt as a one-page A4 tax invoice on a device context that `factory` creates for
// the printer. Fails with "No printer selected" before anything is created when the name is
// none or empty; else with the failure of the receipt, of drawing or of printing, after the
// document is aborted and the context deleted.
//
// Every text is drawn as given ("&" included) on one line, clipped at its box. Amounts and
// quantities are never clipped: a value wider than its column takes room from the columns on
// its left, the item name or label giving way; an invoice whose values fit its columns is
// drawn exactly in them.
void print_a4_document(const json::Value& receipt, const std::optional<std::string>& printer,
                       DeviceContextFactory& factory);

// The invoice as the document that a context of `factory` draws in memory (SVG, PDF). Throws as
// print_a4_document does.
std::string a4_document(const json::Value& receipt, DocumentDeviceContextFactory& factory);

}  // namespace quillbarrow::printing
