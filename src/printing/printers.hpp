#pragma once

// The system's printers: listing them and sending finished jobs to them.
//
// One implementation per platform (CUPS command-line tools, or the Windows spooler and GDI);
// tests substitute their own.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace quillbarrow::printing {

class PrinterAccess {
public:
    virtual ~PrinterAccess() = default;

    // The printers the user can print to, in the system's order. Never fails: any failure
    // gives an empty list.
    virtual std::vector<std::string> discover_printers() = 0;

    // Sends `data` unchanged to the named printer. Throws std::runtime_error with a message:
    // "No printer selected" when the name is none or empty, else the system's failure.
    virtual void print_raw(std::string_view data, const std::optional<std::string>& printer) = 0;

    // Prints the receipt as a one-page A4 tax invoice on the named printer: through GDI on
    // Windows, as a PDF document through CUPS elsewhere. Throws std::runtime_error: "No printer
    // selected" first, else the failure of the receipt, of drawing or of printing.
    virtual void print_a4_document(const json::Value& receipt,
                                   const std::optional<std::string>& printer) = 0;
};

// The printer a job goes to. Throws std::runtime_error "No printer selected" for none or "".
inline const std::string& selected_printer(const std::optional<std::string>& printer) {
    if (!printer || printer->empty()) throw std::runtime_error("No printer selected");
    return *printer;
}

// This platform's printing.
std::unique_ptr<PrinterAccess> make_system_printers();

// Throws with the system's reason when this platform's printing support can't be loaded.
// Checked once at start-up; a no-op where printing goes through command-line tools.
void check_printing_support();

}  // namespace quillbarrow::printing
