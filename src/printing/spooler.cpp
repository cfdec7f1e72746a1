#include "printing/spooler.hpp"

#include <exception>

#include "printing/printers.hpp"

namespace quillbarrow::printing {

std::vector<std::string> spooler_discover_printers(Spooler& spooler) {
    try {
        return spooler.enumerate_printers();
    } catch (const std::exception&) {
        return {};
    }
}

void spooler_print_raw(Spooler& spooler, std::string_view data,
                       const std::optional<std::string>& printer) {
    const Spooler::PrinterHandle handle = spooler.open_printer(selected_printer(printer));

    // Each step runs only while everything before it succeeded; each clean-up runs whenever its
    // step did. A later failure replaces an earlier one.
    std::exception_ptr failure;
    const auto attempt = [&failure](auto&& step) {
        try {
            step();
            return true;
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
    };

    if (attempt([&] { spooler.start_document(handle, SPOOL_DOCUMENT_NAME, SPOOL_DATA_TYPE); })) {
        if (attempt([&] { spooler.start_page(handle); })) {
            attempt([&] { spooler.write(handle, data); });
            attempt([&] { spooler.end_page(handle); });
        }
        attempt([&] { spooler.end_document(handle); });
    }
    attempt([&] { spooler.close_printer(handle); });

    if (failure) std::rethrow_exception(failure);
}

}  // namespace quillbarrow::printing
