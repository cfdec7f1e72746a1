#include "printing/cups_printers.hpp"

#include <stdexcept>

#include "printing/a4_invoice.hpp"
#include "printing/lpstat.hpp"
#include "printing/process_runner.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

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
        const ProcessResult result =
            run_process({"lp", "-d", selected_printer(printer), "-o", "raw"}, data, timeouts_.lp);
        if (result.exit_code == 0) return;
        const std::string message = text::decode_lossy(result.standard_error);
        const std::string_view trimmed = text::trim(message);
        throw std::runtime_error(trimmed.empty() ? std::string("lp failed") : std::string(trimmed));
    }

    void print_a4_document(const json::Value& receipt,
                           const std::optional<std::string>& printer) override {
        printing::print_a4_document(receipt, printer, nullptr);
    }

private:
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
