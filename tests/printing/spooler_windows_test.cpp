// The Windows spooler and GDI behind PrinterAccess, against Wine's or Windows' own printing: the
// failures name the call that failed and carry the system's text.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "json/value.hpp"
#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "printing/print_receipt.hpp"
#include "printing/printers.hpp"
#include "support/failure_of.hpp"

namespace quillbarrow::printing {
namespace {

constexpr const char* MISSING_PRINTER = "Quillbarrow Test Printer That Does Not Exist";

using testing::failure_of;

TEST(WindowsPrinting, SupportLoadsAndDiscoveryNeverFails) {
    EXPECT_NO_THROW(check_printing_support());
    EXPECT_NO_THROW(make_system_printers()->discover_printers());
}

TEST(WindowsPrinting, RawJobToAMissingPrinterNamesOpenPrinter) {
    const auto printers = make_system_printers();
    EXPECT_EQ(failure_of([&] { printers->print_raw("receipt", MISSING_PRINTER); }),
              "OpenPrinter failed: " + platform::system_message(ERROR_INVALID_PRINTER_NAME));
}

TEST(WindowsPrinting, NamesThatCannotReachTheSystemAreRefusedFirst) {
    const auto printers = make_system_printers();
    EXPECT_EQ(failure_of([&] { printers->print_raw("receipt", ""); }), "No printer selected");
    EXPECT_EQ(failure_of([&] { printers->print_raw("receipt", std::string("Front\0Back", 10)); }),
              "OpenPrinter failed: the printer name contains a NUL character");
    const json::Value receipt = json::Object{{"paper_width", "A4"}};
    EXPECT_EQ(failure_of([&] { print_receipt(*printers, receipt, std::nullopt); }),
              "No printer selected");
}

// GDI's failures once reached the service as the system's text alone ("Invalid handle.").
TEST(WindowsPrinting, A4InvoiceOnAMissingPrinterNamesTheCallThatFailed) {
    const auto printers = make_system_printers();
    const json::Value receipt = json::Object{{"paper_width", "A4"}};
    // The printer is opened first, for the A4 settings its device context is made with.
    EXPECT_EQ(failure_of([&] { print_receipt(*printers, receipt, MISSING_PRINTER); }),
              "OpenPrinter failed: " + platform::system_message(ERROR_INVALID_PRINTER_NAME));
}

}  // namespace
}  // namespace quillbarrow::printing
