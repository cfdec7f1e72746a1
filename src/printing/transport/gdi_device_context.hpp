#pragma once

// The Windows graphics device interface behind DeviceContext: a printer device context made by
// CreateDC for a printer name, on A4 portrait paper. Only the Windows build defines this.

#include <memory>
#include <string>

#include "printing/drawing/device_context.hpp"

namespace quillbarrow::printing {

std::unique_ptr<DeviceContext> make_gdi_device_context(const std::string& printer);

}  // namespace quillbarrow::printing
