#pragma once

#include <optional>
#include <string>

#include "json/value.hpp"
#include "printing/device_context.hpp"

namespace quillbarrow::printing {

// Draws the receipt as a one-page A4 tax invoice on a device context that `factory` creates for
// the printer. `factory` is null on systems without a graphics device interface: then, after the
// printer check, this fails with "A4 document printing is currently supported on Windows".
//
// Every text is drawn as given ("&" included) on one line, clipped at its box. Amounts and
// quantities are never clipped: a value wider than its column takes room from the columns on
// its left, the item name or label giving way; an invoice whose values fit its columns is
// drawn exactly in them.
void print_a4_document(const json::Value& receipt, const std::optional<std::string>& printer,
                       DeviceContextFactory* factory);

}  // namespace quillbarrow::printing
