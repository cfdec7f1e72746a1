#include "printing/transport/print_receipt.hpp"

#include <memory>
#include <stdexcept>

#include "error.hpp"
#include "printing/documents/a4_invoice.hpp"
#include "printing/documents/receipt.hpp"
#include "printing/drawing/pdf_device_context.hpp"
#include "text/ascii.hpp"

namespace quillbarrow::printing {

PreparedReceipt prepare_receipt(const json::Value& receipt, const EscposOptions& options) {
    const json::Object& fields = receipt::as_receipt(receipt);
    if (text::equal_ignoring_ascii_case(receipt::paper_width(fields), "a4")) {
        return {&receipt, {}};
    }
    // The renderer takes the width from the untouched paper_width.
    return {nullptr, escpos_receipt(receipt, options)};
}

Submission print_prepared(PrinterAccess& printers, const PreparedReceipt& prepared,
                          const std::optional<std::string>& printer) {
    if (prepared.invoice != nullptr) return print_a4_invoice(printers, *prepared.invoice, printer);
    return printers.print_raw(prepared.escpos, printer);
}

Submission print_receipt(PrinterAccess& printers, const json::Value& receipt,
                         const std::optional<std::string>& printer, const EscposOptions& options) {
    return print_prepared(printers, prepare_receipt(receipt, options), printer);
}

Submission print_a4_invoice(PrinterAccess& printers, const json::Value& receipt,
                            const std::optional<std::string>& printer) {
    const std::string& name = selected_printer(printer);
    switch (printers.page_route(name)) {
        case PrinterAccess::PageRoute::device: {
            // The device spools the page itself (GDI) and tells the job it became, if any.
            const std::unique_ptr<DeviceContext> device = printers.page_device(name);
            draw_a4_invoice(receipt, *device);
            return {device->system_job(), std::nullopt};
        }
        case PrinterAccess::PageRoute::document: {
            // Drawn before anything is sent, so a receipt the invoice refuses sends nothing.
            const std::unique_ptr<DocumentDeviceContext> pdf = make_pdf_device_context();
            draw_a4_invoice(receipt, *pdf);
            const std::string document = pdf->take_document();
            return printers.print_document({A4_INVOICE_TITLE, "A4", document}, name);
        }
        case PrinterAccess::PageRoute::none:
            break;
    }
    throw Error(ErrorKind::printer,
                "A4 invoices can't be printed on \"" + name + "\": it takes receipts only");
}

}  // namespace quillbarrow::printing
