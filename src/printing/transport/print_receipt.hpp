#pragma once

// What a receipt becomes on paper, and printing it through a PrinterAccess. The worker's cloud
// jobs and the local endpoints' quick and test receipts all print here.

#include <optional>
#include <string>

#include "json/value.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/transport/printers.hpp"

namespace quillbarrow::printing {

// A receipt made ready for a printer: for paper "A4" the invoice, drawn only once the printer
// and its page are known; else its ESC/POS stream at the width its paper_width selects.
struct PreparedReceipt {
    const json::Value* invoice = nullptr;  // the A4 invoice's receipt, which must outlive this
    std::string escpos;                    // the ESC/POS stream when there is no invoice
    // The characters of its pictures that no installed font draws (undrawn_text.hpp); "" when
    // every one is drawn.
    std::string warning = {};
};

// Decides what the receipt becomes: the A4 invoice when its trimmed paper_width is "A4" in any
// letter case, else ESC/POS rendered with `options`, whose pictures are checked for characters
// that print as boxes. Throws receipt::RenderError when the receipt is not an object or its
// ESC/POS stream can't be rendered.
PreparedReceipt prepare_receipt(const json::Value& receipt, const EscposOptions& options = {});

// Prints a prepared receipt on the named printer and returns the system's job, with the
// warning for characters of its pictures or its invoice's texts that no font draws. ESC/POS
// goes raw;
// an invoice fails with "No printer selected" before anything else, then is drawn on the
// printer's page device or as a PDF document for the system to convert, whichever the system
// takes (through a page device, the job is the one the device names, if any); a printer that
// takes neither (a network receipt printer) refuses it with "A4 invoices can't be printed on
// "NAME": it takes receipts only". Throws std::runtime_error with the failure of the printer, of
// the drawing or of the receipt.
Submission print_prepared(PrinterAccess& printers, const PreparedReceipt& prepared,
                          const std::optional<std::string>& printer);

// prepare_receipt, then print_prepared.
Submission print_receipt(PrinterAccess& printers, const json::Value& receipt,
                         const std::optional<std::string>& printer,
                         const EscposOptions& options = {});

// The invoice route of print_prepared, for any receipt whatever its paper_width.
Submission print_a4_invoice(PrinterAccess& printers, const json::Value& receipt,
                            const std::optional<std::string>& printer);

}  // namespace quillbarrow::printing
