/*
 * Implements Spooler with the Windows print spooler's calls and offers it as this platform's
 * PrinterAccess. WindowsPrinters passes listing, raw printing and job progress to the shared
 * spooler functions, which call back into its WindowsSpooler; drawn pages go to a GDI device
 * context instead. WindowsSpooler converts text between UTF-8 and UTF-16 and turns failed calls
 * into exceptions. Its list and state calls share spooler_buffer, which finds the size the spooler
 * needs, and they copy what they return out of that buffer before it goes.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"
#include "printing/transport/gdi_device_context.hpp"
#include "printing/transport/printers.hpp"
#include "printing/transport/spooler.hpp"
#include "printing/transport/winspool_windows.hpp"
#include "text/bounded.hpp"

namespace quillbarrow::printing {
namespace {

using platform::to_utf8;
using platform::to_wide;

// The shared interface carries handles as void*, so that it needs no Windows header; this turns
// one back for the call.
HANDLE as_handle(Spooler::PrinterHandle printer) {
    return static_cast<HANDLE>(printer);
}

// The bits that shared code names, as winspool.h defines them.
static_assert(spooler_bits::PRINTER_PAUSED == PRINTER_STATUS_PAUSED);
static_assert(spooler_bits::PRINTER_ERROR == PRINTER_STATUS_ERROR);
static_assert(spooler_bits::PRINTER_PAPER_JAM == PRINTER_STATUS_PAPER_JAM);
static_assert(spooler_bits::PRINTER_PAPER_OUT == PRINTER_STATUS_PAPER_OUT);
static_assert(spooler_bits::PRINTER_MANUAL_FEED == PRINTER_STATUS_MANUAL_FEED);
static_assert(spooler_bits::PRINTER_PAPER_PROBLEM == PRINTER_STATUS_PAPER_PROBLEM);
static_assert(spooler_bits::PRINTER_OFFLINE == PRINTER_STATUS_OFFLINE);
static_assert(spooler_bits::PRINTER_IO_ACTIVE == PRINTER_STATUS_IO_ACTIVE);
static_assert(spooler_bits::PRINTER_BUSY == PRINTER_STATUS_BUSY);
static_assert(spooler_bits::PRINTER_PRINTING == PRINTER_STATUS_PRINTING);
static_assert(spooler_bits::PRINTER_OUTPUT_BIN_FULL == PRINTER_STATUS_OUTPUT_BIN_FULL);
static_assert(spooler_bits::PRINTER_NOT_AVAILABLE == PRINTER_STATUS_NOT_AVAILABLE);
static_assert(spooler_bits::PRINTER_PROCESSING == PRINTER_STATUS_PROCESSING);
static_assert(spooler_bits::PRINTER_NO_TONER == PRINTER_STATUS_NO_TONER);
static_assert(spooler_bits::PRINTER_USER_INTERVENTION == PRINTER_STATUS_USER_INTERVENTION);
static_assert(spooler_bits::PRINTER_OUT_OF_MEMORY == PRINTER_STATUS_OUT_OF_MEMORY);
static_assert(spooler_bits::PRINTER_DOOR_OPEN == PRINTER_STATUS_DOOR_OPEN);
static_assert(spooler_bits::PRINTER_SERVER_UNKNOWN == PRINTER_STATUS_SERVER_UNKNOWN);
// This is a bit of the attributes, not of the status, where the same value 0x400 means printing;
// each field must be tested with its own constants.
static_assert(spooler_bits::ATTRIBUTE_WORK_OFFLINE == PRINTER_ATTRIBUTE_WORK_OFFLINE);
// Job bits are numbered separately from printer bits: 0x80 is "printed" for a job but "offline"
// for a printer, so the two sets can't be mixed.
static_assert(spooler_bits::JOB_PAUSED == JOB_STATUS_PAUSED);
static_assert(spooler_bits::JOB_ERROR == JOB_STATUS_ERROR);
static_assert(spooler_bits::JOB_DELETING == JOB_STATUS_DELETING);
static_assert(spooler_bits::JOB_OFFLINE == JOB_STATUS_OFFLINE);
static_assert(spooler_bits::JOB_PAPEROUT == JOB_STATUS_PAPEROUT);
static_assert(spooler_bits::JOB_PRINTED == JOB_STATUS_PRINTED);
static_assert(spooler_bits::JOB_DELETED == JOB_STATUS_DELETED);
static_assert(spooler_bits::JOB_BLOCKED_DEVQ == JOB_STATUS_BLOCKED_DEVQ);
static_assert(spooler_bits::JOB_USER_INTERVENTION == JOB_STATUS_USER_INTERVENTION);
static_assert(spooler_bits::JOB_COMPLETE == JOB_STATUS_COMPLETE);

// Calls `fill(bytes, size, &needed)` with a buffer that grows to what the spooler asks for;
// the buffer is 8-byte aligned, as the structures it receives hold pointers. Retried a few
// times, as the data may grow between calls. The last error is cleared before each call, so a
// call that fails without setting one (Wine's EnumJobs) is named as such instead of being
// taken for an earlier call's "buffer too small".
template <typename Fill>
std::vector<std::uint64_t> spooler_buffer(const char* call, Fill&& fill) {
    // Empty at first, so the first call passes a null buffer of size 0 and normally just learns
    // the size needed.
    std::vector<std::uint64_t> buffer;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
        auto* bytes = buffer.empty() ? nullptr : reinterpret_cast<BYTE*>(buffer.data());
        DWORD needed = 0;
        ::SetLastError(ERROR_SUCCESS);
        // Returning the vector moves its storage or builds it in place, so the pointers that the
        // structures hold into the buffer stay valid for the caller.
        if (fill(bytes, size, &needed)) return buffer;
        const DWORD error = ::GetLastError();
        // Only a request for more room than was given is worth another try. Asking again with the
        // same size would fail the same way.
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= size) {
            platform::throw_last_windows_error(call);
        }
        // Rounds up to whole 8-byte units: 20 bytes needed gives (20 + 7) / 8 = 3 units, 24 bytes.
        buffer.assign((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    }
    // Reached when eight calls in a row each asked for more room.
    throw std::runtime_error(std::string(call) + " failed: the list kept changing");
}

// Holds no state of its own: an open printer lives in the handle that open_printer returns, and
// the caller must give it back to close_printer.
class WindowsSpooler final : public Spooler {
public:
    std::vector<std::string> enumerate_printers() override {
        constexpr DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
        DWORD returned = 0;
        // The level passed in the call (1) decides which structure fills the buffer and must match
        // the PRINTER_INFO_1W cast below.
        const auto buffer = spooler_buffer("EnumPrinters", [&](BYTE* bytes, DWORD size,
                                                               DWORD* needed) {
            return winspool().enum_printers(flags, nullptr, 1, bytes, size, needed, &returned) != 0;
        });
        std::vector<std::string> names;
        // With no printers the first call can succeed without a buffer, so there may be nothing to
        // read.
        if (returned == 0) return names;
        const auto* entries = reinterpret_cast<const PRINTER_INFO_1W*>(buffer.data());
        for (DWORD index = 0; index < returned; ++index) {
            // The name points into `buffer`, so it is copied while that is alive. Entries without
            // a name are left out.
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
        // A named, non-const string, because OpenPrinter takes a writable pointer that must stay
        // valid during the call.
        std::wstring wide_name = to_wide(name);
        HANDLE printer = nullptr;
        if (!winspool().open_printer(wide_name.data(), &printer, nullptr))
            platform::throw_last_windows_error("OpenPrinter");
        return printer;
    }

    std::uint32_t start_document(PrinterHandle printer, const std::string& document_name,
                                 const std::string& data_type) override {
        // DOC_INFO_1W only points at these strings, so they have to live until StartDocPrinter
        // returns.
        std::wstring wide_document = to_wide(document_name);
        std::wstring wide_type = to_wide(data_type);
        DOC_INFO_1W info{};
        info.pDocName = wide_document.data();
        // No output file: the document goes to the printer's port.
        info.pOutputFile = nullptr;
        info.pDatatype = wide_type.data();
        const DWORD job =
            winspool().start_doc_printer(as_handle(printer), 1, reinterpret_cast<BYTE*>(&info));
        // StartDocPrinter returns the job's id, with 0 for failure, so an id returned from here is
        // never 0.
        if (job == 0) platform::throw_last_windows_error("StartDocPrinter");
        return job;
    }

    void start_page(PrinterHandle printer) override {
        if (!winspool().start_page_printer(as_handle(printer)))
            platform::throw_last_windows_error("StartPagePrinter");
    }

    void write(PrinterHandle printer, std::string_view data) override {
        // WritePrinter counts in 32 bits. Without this check the cast below would wrap, and a
        // document of 4294967296 bytes would be sent as 0 bytes.
        if (data.size() > std::numeric_limits<DWORD>::max()) {
            throw std::runtime_error("WritePrinter failed: the document is too large");
        }
        DWORD written = 0;
        // WritePrinter's parameter isn't const, but it only reads the data, so casting the const
        // away changes nothing.
        if (!winspool().write_printer(as_handle(printer), const_cast<char*>(data.data()),
                                      static_cast<DWORD>(data.size()), &written)) {
            platform::throw_last_windows_error("WritePrinter");
        }
    }

    void end_page(PrinterHandle printer) override {
        if (!winspool().end_page_printer(as_handle(printer)))
            platform::throw_last_windows_error("EndPagePrinter");
    }

    void end_document(PrinterHandle printer) override {
        if (!winspool().end_doc_printer(as_handle(printer)))
            platform::throw_last_windows_error("EndDocPrinter");
    }

    void close_printer(PrinterHandle printer) override {
        if (!winspool().close_printer(as_handle(printer)))
            platform::throw_last_windows_error("ClosePrinter");
    }

    SpoolerPrinterInfo printer_info(PrinterHandle printer) override {
        const auto buffer =
            spooler_buffer("GetPrinter", [&](BYTE* bytes, DWORD size, DWORD* needed) {
                // Level 2 matches the PRINTER_INFO_2W cast below; it is the level that carries
                // status, attributes and job count together.
                return winspool().get_printer(as_handle(printer), 2, bytes, size, needed) != 0;
            });
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        return {info->Status, info->Attributes, info->cJobs};
    }

    std::vector<SpoolerJob> jobs(PrinterHandle printer) override {
        DWORD returned = 0;
        // Asks for jobs from position 0 with the largest possible count, so the whole queue comes
        // back in one call. Level 1 matches the JOB_INFO_1W cast below.
        const auto buffer = spooler_buffer("EnumJobs", [&](BYTE* bytes, DWORD size, DWORD* needed) {
            return winspool().enum_jobs(as_handle(printer), 0, 0xFFFFFFFF, 1, bytes, size, needed,
                                        &returned) != 0;
        });
        std::vector<SpoolerJob> jobs;
        const auto* entries = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        // For an empty queue `returned` is 0 and the buffer, which may be empty too, isn't
        // touched.
        for (DWORD index = 0; index < returned; ++index) {
            const JOB_INFO_1W& entry = entries[index];
            // The driver's own text for the job, as long as it likes.
            jobs.push_back(
                {entry.JobId, entry.Status,
                 entry.pStatus != nullptr ? text::bounded(to_utf8(entry.pStatus)) : std::string()});
        }
        return jobs;
    }
};

// Doesn't override print_document, so that keeps the default that throws; this agrees with
// page_route, which answers `device` for any name without checking that the printer exists.
class WindowsPrinters final : public PrinterAccess {
public:
    std::vector<std::string> discover_printers() override {
        return spooler_discover_printers(spooler_);
    }

    std::vector<PrinterState> printer_states() override { return spooler_printer_states(spooler_); }

    Submission print_raw(std::string_view data,
                         const std::optional<std::string>& printer) override {
        return spooler_print_raw(spooler_, data, printer);
    }

    // Pages are drawn through GDI, which spools them itself.
    PageRoute page_route(const std::string&) override { return PageRoute::device; }

    // Goes past spooler_ altogether: the device context gets the printer's name, not a handle
    // opened here.
    std::unique_ptr<DeviceContext> page_device(const std::string& printer) override {
        return make_gdi_device_context(printer);
    }

    std::vector<JobProgress> job_progress(const std::vector<SystemJob>& jobs) override {
        return spooler_jobs_progress(spooler_, jobs);
    }

private:
    WindowsSpooler spooler_;
};

}  // namespace

// Building the object makes no spooler call, so a spooler problem shows up only in
// check_printing_support or at the first use.
std::unique_ptr<PrinterAccess> make_system_printers() {
    return std::make_unique<WindowsPrinters>();
}

void check_printing_support() {
    // Called only for its effect: the result is dropped, and an exception from it passes to the
    // caller.
    winspool();
}

}  // namespace quillbarrow::printing
