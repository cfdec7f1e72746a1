#include <stdexcept>

#include "printing/drawing/pdf_device_context.hpp"

namespace quillbarrow::printing {

// Windows prints the invoice through GDI; the Windows build carries no PDF library.
std::unique_ptr<DocumentDeviceContext> make_pdf_device_context() {
    throw std::runtime_error("PDF output is not available in the Windows build; use .svg");
}

}  // namespace quillbarrow::printing
