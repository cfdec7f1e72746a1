#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#include "printing/a4_invoice.hpp"
#include "printing/gdi_device_context.hpp"
#include "printing/printers.hpp"
#include "printing/spooler.hpp"
#include "printing/winspool_windows.hpp"
#include "text/wide_text.hpp"

namespace quillbarrow::printing {
namespace {

using text::to_utf8;
using text::to_wide;

HANDLE as_handle(Spooler::PrinterHandle printer) {
    return static_cast<HANDLE>(printer);
}

class WindowsSpooler final : public Spooler {
public:
    std::vector<std::string> enumerate_printers() override {
        constexpr DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
        DWORD needed = 0;
        DWORD returned = 0;
        // PRINTER_INFO_1W holds pointers, so the buffer is kept 8-byte aligned.
        std::vector<std::uint64_t> buffer;
        bool listed = false;
        // The list may grow between the sizing call and the next one; ask again a few times.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
            auto* bytes = buffer.empty() ? nullptr : reinterpret_cast<BYTE*>(buffer.data());
            listed = winspool().enum_printers(flags, nullptr, 1, bytes, size, &needed, &returned);
            if (listed) break;
            if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) throw_last_error("EnumPrinters");
            buffer.assign((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
        }
        if (!listed) {
            throw std::runtime_error("EnumPrinters failed: the printer list kept changing");
        }
        std::vector<std::string> names;
        if (returned == 0) return names;
        const auto* entries = reinterpret_cast<const PRINTER_INFO_1W*>(buffer.data());
        for (DWORD index = 0; index < returned; ++index) {
            if (entries[index].pName != nullptr) names.push_back(to_utf8(entries[index].pName));
        }
        return names;
    }

    PrinterHandle open_printer(const std::string& name) override {
        // A NUL would cut the name short and open a different printer.
        if (name.find('\0') != std::string::npos) {
            throw std::runtime_error(
                "OpenPrinter failed: the printer name contains a NUL character");
        }
        std::wstring wide_name = to_wide(name);
        HANDLE printer = nullptr;
        if (!winspool().open_printer(wide_name.data(), &printer, nullptr))
            throw_last_error("OpenPrinter");
        return printer;
    }

    void start_document(PrinterHandle printer, const std::string& document_name,
                        const std::string& data_type) override {
        std::wstring wide_document = to_wide(document_name);
        std::wstring wide_type = to_wide(data_type);
        DOC_INFO_1W info{};
        info.pDocName = wide_document.data();
        info.pOutputFile = nullptr;
        info.pDatatype = wide_type.data();
        if (winspool().start_doc_printer(as_handle(printer), 1, reinterpret_cast<BYTE*>(&info)) ==
            0) {
            throw_last_error("StartDocPrinter");
        }
    }

    void start_page(PrinterHandle printer) override {
        if (!winspool().start_page_printer(as_handle(printer)))
            throw_last_error("StartPagePrinter");
    }

    void write(PrinterHandle printer, std::string_view data) override {
        if (data.size() > std::numeric_limits<DWORD>::max()) {
            throw std::runtime_error("WritePrinter failed: the document is too large");
        }
        DWORD written = 0;
        if (!winspool().write_printer(as_handle(printer), const_cast<char*>(data.data()),
                                      static_cast<DWORD>(data.size()), &written)) {
            throw_last_error("WritePrinter");
        }
    }

    void end_page(PrinterHandle printer) override {
        if (!winspool().end_page_printer(as_handle(printer))) throw_last_error("EndPagePrinter");
    }

    void end_document(PrinterHandle printer) override {
        if (!winspool().end_doc_printer(as_handle(printer))) throw_last_error("EndDocPrinter");
    }

    void close_printer(PrinterHandle printer) override {
        if (!winspool().close_printer(as_handle(printer))) throw_last_error("ClosePrinter");
    }
};

class WindowsPrinters final : public PrinterAccess {
public:
    std::vector<std::string> discover_printers() override {
        return spooler_discover_printers(spooler_);
    }

    void print_raw(std::string_view data, const std::optional<std::string>& printer) override {
        spooler_print_raw(spooler_, data, printer);
    }

    void print_a4_document(const json::Value& receipt,
                           const std::optional<std::string>& printer) override {
        const auto factory = make_gdi_device_context_factory();
        printing::print_a4_document(receipt, printer, *factory);
    }

private:
    WindowsSpooler spooler_;
};

}  // namespace

std::unique_ptr<PrinterAccess> make_system_printers() {
    return std::make_unique<WindowsPrinters>();
}

void check_printing_support() {
    winspool();
}

}  // namespace quillbarrow::printing
