#pragma once

// Several transports as one PrinterAccess: the system's printers and the printers the connector
// reaches itself (tcp_printers.hpp).
//
// The first transport comes first. Discovery lists its printers, then those of each later one
// whose names no earlier transport uses; states are listed the same way. Every call about one
// printer goes to the earliest transport that lists the name, and a name that none lists goes
// to the first, which fails it with its own message (lp's "The printer or class does not
// exist."), as it did before there was a set.
//
// Routing a name asks the later transports first and the first one only when a later one lists
// the name: a print on a system printer costs no system discovery, only the later transports'
// listings, which should therefore be cheap (a configuration read).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/transport/printers.hpp"

namespace quillbarrow::printing {

class PrinterSet final : public PrinterAccess {
public:
    // At least one transport; the first is the system's.
    explicit PrinterSet(std::vector<std::unique_ptr<PrinterAccess>> transports);

    std::vector<std::string> discover_printers() override;
    std::vector<PrinterState> printer_states() override;
    Submission print_raw(std::string_view data, const std::optional<std::string>& printer) override;
    PageRoute page_route(const std::string& printer) override;
    std::unique_ptr<DeviceContext> page_device(const std::string& printer) override;
    Submission print_document(const PrintDocument& document, const std::string& printer) override;
    // Each transport is asked once, about its own jobs.
    std::vector<JobProgress> job_progress(const std::vector<SystemJob>& jobs) override;

private:
    // The index of the transport that takes calls about `printer`.
    std::size_t transport_index(const std::string& printer);
    PrinterAccess& transport_for(const std::string& printer) {
        return *transports_[transport_index(printer)];
    }

    std::vector<std::unique_ptr<PrinterAccess>> transports_;
};

}  // namespace quillbarrow::printing
