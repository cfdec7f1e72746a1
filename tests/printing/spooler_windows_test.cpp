// The Windows spooler and GDI behind PrinterAccess, against Wine's or Windows' own printing: the
// failures name the call that failed and carry the system's text, and a drawn invoice is a
// spooler job that can be followed.

#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "printing/transport/print_receipt.hpp"
#include "printing/transport/printers.hpp"
#include "support/eventually.hpp"
#include "support/failure_of.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::printing {
namespace {

constexpr const char* MISSING_PRINTER = "Quillbarrow Test Printer That Does Not Exist";

using testing::eventually;
using testing::failure_of;
using testing::TempDir;

// The least that Wine's PostScript driver needs to know of an A4 printer.
constexpr const char* A4_PRINTER_DESCRIPTION = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "QBTEST.PPD"
*Manufacturer: "Quillbarrow"
*Product: "(Test A4)"
*ModelName: "Quillbarrow Test A4"
*ShortNickName: "Quillbarrow Test A4"
*NickName: "Quillbarrow Test A4"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*TTRasterizer: Type42
*OpenUI *PageSize/Page Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*DefaultImageableArea: A4
*ImageableArea A4/A4: "18 18 577 824"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*DefaultResolution: 300dpi
)ppd";

// A PostScript printer of this process whose port is a file: Wine's spooler copies each job
// there. Skips the test where Wine's PostScript driver can't be installed (Windows itself).
class FilePrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The spooler copies the description into its one driver folder: each test process
        // installs a driver and a file of its own, so that cases running side by side never
        // replace the file another one's printer is reading.
        const std::string instance = std::to_string(GetCurrentProcessId());
        const std::filesystem::path description = directory / ("test-a4-" + instance + ".ppd");
        testing::write_file(description, A4_PRINTER_DESCRIPTION);
        std::wstring driver_name = platform::to_wide("Quillbarrow Test PostScript " + instance);
        std::wstring driver_file = L"wineps.drv";
        std::wstring data_file = description.wstring();
        std::wstring data_type = L"RAW";
        DRIVER_INFO_3W driver{};
        driver.cVersion = 3;
        driver.pName = driver_name.data();
        driver.pDriverPath = driver_file.data();
        driver.pConfigFile = driver_file.data();
        driver.pDataFile = data_file.data();
        driver.pDefaultDataType = data_type.data();
        if (!AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&driver),
                                 APD_COPY_NEW_FILES | APD_COPY_FROM_DIRECTORY)) {
            const DWORD error = GetLastError();
            GTEST_SKIP() << "Wine's PostScript driver can't be installed: "
                         << platform::system_message(error);
        }

        std::wstring name = platform::to_wide(printer_name);
        std::wstring port = port_file().wstring();
        std::wstring processor = L"WinPrint";
        PRINTER_INFO_2W printer{};
        printer.pPrinterName = name.data();
        printer.pPortName = port.data();
        printer.pDriverName = driver_name.data();
        printer.pPrintProcessor = processor.data();
        printer.pDatatype = data_type.data();
        const HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&printer));
        const DWORD error = GetLastError();
        ASSERT_NE(added, nullptr) << "AddPrinter: " << platform::system_message(error);
        added_ = added;
    }

    void TearDown() override {
        if (added_ == nullptr) return;
        DeletePrinter(added_);
        ClosePrinter(added_);
    }

    // Where the printer's port writes each job.
    virtual std::filesystem::path port_file() const { return output; }

    TempDir directory;
    const std::string printer_name = "Quillbarrow Test A4 " + std::to_string(GetCurrentProcessId());
    const std::filesystem::path output = directory / "printed.ps";

private:
    HANDLE added_ = nullptr;
};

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
    EXPECT_EQ(
        failure_of([&] { print_receipt(*printers, receipt, std::string("Front\0Back", 10)); }),
        "CreateDC failed: the printer name contains a NUL character");
}

// GDI's failures once reached the service as the system's text alone ("Invalid handle.").
TEST(WindowsPrinting, A4InvoiceOnAMissingPrinterNamesTheCallThatFailed) {
    const auto printers = make_system_printers();
    const json::Value receipt = json::Object{{"paper_width", "A4"}};
    // The printer is opened first, for the A4 settings its device context is made with.
    EXPECT_EQ(failure_of([&] { print_receipt(*printers, receipt, MISSING_PRINTER); }),
              "OpenPrinter failed: " + platform::system_message(ERROR_INVALID_PRINTER_NAME));
}

// GDI's StartDoc names the job the invoice becomes, in the form the follower reads for raw jobs.
// (Wine's spooler can't list a printer's jobs, so where the job stands isn't asked here.)
TEST_F(FilePrinterTest, A4InvoiceIsTheSpoolerJobItsDocumentBecame) {
    const auto printers = make_system_printers();
    const json::Value receipt =
        json::Object{{"paper_width", "A4"},
                     {"shop_name", "Sharma & Sons"},
                     {"items", json::Array{json::Object{{"name", "Masala Tea"}, {"price", 15}}}}};
    const Submission submission = print_receipt(*printers, receipt, printer_name);
    ASSERT_NE(submission.system_job, "");
    EXPECT_EQ(submission.system_job.find_first_not_of("0123456789"), std::string::npos)
        << submission.system_job;
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(output); }));
    EXPECT_TRUE(testing::read_file(output).starts_with("%!PS-Adobe"));
}

// Wine's EnumJobs fails without setting an error: the printer once read `offline` with "EnumJobs
// failed: the list kept changing" (a stale error taken for the call's), and every job there
// turned `stuck`. Windows lists the queue: the idle printer is ready and a job it no longer
// holds has printed.
TEST_F(FilePrinterTest, AQueueThatCantBeReadIsUnknownForItsTrueReason) {
    const auto printers = make_system_printers();
    std::optional<PrinterState> state;
    for (PrinterState& listed : printers->printer_states()) {
        if (listed.name == printer_name) state = listed;
    }
    ASSERT_TRUE(state) << "the test printer is not listed";
    const std::vector<JobProgress> progress = printers->job_progress({{printer_name, "4242"}});
    ASSERT_EQ(progress.size(), 1u);
    if (state->condition == PrinterCondition::unknown) {
        EXPECT_EQ(state->message, "EnumJobs failed without an error code");
        EXPECT_EQ(progress[0].stage, JobProgress::Stage::unknown);
        EXPECT_EQ(progress[0].message, "EnumJobs failed without an error code");
    } else {
        EXPECT_EQ(state->condition, PrinterCondition::ready) << state->message;
        EXPECT_EQ(progress[0].stage, JobProgress::Stage::printed);
    }
}

class UnwritablePortTest : public FilePrinterTest {
protected:
    std::filesystem::path port_file() const override {
        return directory / "no such folder" / "printed.ps";
    }
};

// GDI's failures once reached the service as the system's text alone ("Invalid handle."). Where
// the job can't be written, the document fails at its start or end (at EndDoc under Wine).
TEST_F(UnwritablePortTest, A4InvoiceNamesTheGdiCallThatFailed) {
    const auto printers = make_system_printers();
    const json::Value receipt = json::Object{{"paper_width", "A4"}};
    const std::string failure =
        failure_of([&] { print_receipt(*printers, receipt, printer_name); });
    const bool names_the_call =
        failure.starts_with("StartDoc failed: ") || failure.starts_with("StartPage failed: ") ||
        failure.starts_with("EndPage failed: ") || failure.starts_with("EndDoc failed: ");
    EXPECT_TRUE(names_the_call) << failure;
}

}  // namespace
}  // namespace quillbarrow::printing
