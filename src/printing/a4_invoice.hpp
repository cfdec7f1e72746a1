#pragma once

#include <optional>
#include <string>

#include "json/value.hpp"
#include "printing/device_context.hpp"

namespace quillbarrow::printing {

// Draws the receipt as a one-page A4 tax invoice on a device context that `factory` creates for
// the printer. `factory` is null on systems without a graphics device interface: then, after the
// printer check, this fails with "A4 document printing is currently supported on Windows".
void print_a4_document(const json::Value& receipt, const std::optional<std::string>& printer,
                       DeviceContextFactory* factory);

}  // namespace quillbarrow::printing
