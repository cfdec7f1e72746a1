#pragma once

// The Windows print spooler, reduced to the calls that raw printing makes, and the discovery and
// raw printing built on top of it. The real spooler lives in the Windows build; tests supply a
// fake. Every call throws std::runtime_error with the system's message when it fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::printing {

class Spooler {
public:
    using PrinterHandle = void*;

    virtual ~Spooler() = default;

    // Local printers and connections to shared ones, in the spooler's order.
    virtual std::vector<std::string> enumerate_printers() = 0;
    virtual PrinterHandle open_printer(const std::string& name) = 0;
    virtual void start_document(PrinterHandle printer, const std::string& document_name,
                                const std::string& data_type) = 0;
    virtual void start_page(PrinterHandle printer) = 0;
    virtual void write(PrinterHandle printer, std::string_view data) = 0;
    virtual void end_page(PrinterHandle printer) = 0;
    virtual void end_document(PrinterHandle printer) = 0;
    virtual void close_printer(PrinterHandle printer) = 0;
};

inline constexpr const char* SPOOL_DOCUMENT_NAME = "Quillbarrow Receipt";
inline constexpr const char* SPOOL_DATA_TYPE = "RAW";

// The spooler's printers; any failure gives an empty list.
std::vector<std::string> spooler_discover_printers(Spooler& spooler);

// Sends `data` as one RAW document of one page. The page, the document and the printer handle
// are ended and closed, innermost first, whenever they were started or opened; the caller gets
// the latest failure, so a failed clean-up outranks the failure that caused it.
void spooler_print_raw(Spooler& spooler, std::string_view data,
                       const std::optional<std::string>& printer);

}  // namespace quillbarrow::printing
