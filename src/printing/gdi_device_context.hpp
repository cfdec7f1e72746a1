#pragma once

// The Windows graphics device interface behind DeviceContext: printer device contexts made by
// CreateDC for a printer name. Only the Windows build defines this.

#include <memory>

#include "printing/device_context.hpp"

namespace quillbarrow::printing {

std::unique_ptr<DeviceContextFactory> make_gdi_device_context_factory();

}  // namespace quillbarrow::printing
