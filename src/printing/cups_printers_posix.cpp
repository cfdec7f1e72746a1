#include "printing/cups_printers.hpp"

#include <stdexcept>

#include "printing/a4_invoice.hpp"
#include "printing/lpstat.hpp"
#include "printing/pdf_device_context.hpp"
#include "printing/process_runner.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

// The job title that lpstat -o and the printer's queue show for an invoice.
constexpr const char* INVOICE_TITLE = "Quillbarrow A4 Invoice";

class CupsPrinters final : public PrinterAccess {
public:
    explicit CupsPrinters(CupsTimeouts timeouts) : timeouts_(timeouts) {}

    std::vector<std::string> discover_printers() override {
        try {
            const ProcessResult result = run_process({"lpstat", "-p"}, {}, timeouts_.lpstat);
            // Both outputs must decode; the complaints on standard error are then dropped.
            if (!text::is_valid_utf8(result.standard_error)) return {};
            return lpstat_printer_names(result.standard_output);
        } catch (const std::exception&) {
            return {};
        }
    }

    void print_raw(std::string_view data, const std::optional<std::string>& printer) override {
        // The name follows -d as an argument of its own, so lp reads it as the destination even
        // when it begins with "-".
        submit({"lp", "-d", selected_printer(printer), "-o", "raw"}, data);
    }

    // The invoice goes as a PDF document without "-o raw", so that CUPS converts it for
    // whatever printer the queue drives, on A4 paper where the printer has it (CUPS fits the
    // page to the printer's paper otherwise).
    void print_a4_document(const json::Value& receipt,
                           const std::optional<std::string>& printer) override {
        const std::string& name = selected_printer(printer);
        PdfDeviceContextFactory pdf;
        submit({"lp", "-d", name, "-t", INVOICE_TITLE, "-o", "media=A4"},
               a4_document(receipt, pdf));
    }

private:
    // Runs lp with the job on its standard input. A failed run fails with lp's trimmed
    // standard error, or "lp failed" when it wrote none.
    void submit(const std::vector<std::string>& arguments, std::string_view job) {
        const ProcessResult result = run_process(arguments, job, timeouts_.lp);
        if (result.exit_code == 0) return;
        const std::string message = text::decode_lossy(result.standard_error);
        const std::string_view trimmed = text::trim(message);
        throw std::runtime_error(trimmed.empty() ? std::string("lp failed") : std::string(trimmed));
    }

    CupsTimeouts timeouts_;
};

}  // namespace

std::unique_ptr<PrinterAccess> make_cups_printers(CupsTimeouts timeouts) {
    return std::make_unique<CupsPrinters>(timeouts);
}

std::unique_ptr<PrinterAccess> make_system_printers() {
    return make_cups_printers();
}

void check_printing_support() {}

}  // namespace quillbarrow::printing
