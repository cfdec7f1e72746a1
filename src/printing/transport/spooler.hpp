#pragma once

// The Windows print spooler, reduced to the calls that raw printing makes, and the discovery and
// raw printing built on top of it. The real spooler lives in the Windows build; tests supply a
// fake. Every call throws std::runtime_error with the system's message when it fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/transport/printers.hpp"

namespace quillbarrow::printing {

// The spooler's status bits (PRINTER_STATUS_*, PRINTER_ATTRIBUTE_WORK_OFFLINE and JOB_STATUS_*
// of winspool.h, checked against it in the Windows build), for code that builds everywhere.
namespace spooler_bits {
inline constexpr std::uint32_t PRINTER_PAUSED = 0x1;
inline constexpr std::uint32_t PRINTER_ERROR = 0x2;
inline constexpr std::uint32_t PRINTER_PAPER_JAM = 0x8;
inline constexpr std::uint32_t PRINTER_PAPER_OUT = 0x10;
inline constexpr std::uint32_t PRINTER_MANUAL_FEED = 0x20;
inline constexpr std::uint32_t PRINTER_PAPER_PROBLEM = 0x40;
inline constexpr std::uint32_t PRINTER_OFFLINE = 0x80;
inline constexpr std::uint32_t PRINTER_IO_ACTIVE = 0x100;
inline constexpr std::uint32_t PRINTER_BUSY = 0x200;
inline constexpr std::uint32_t PRINTER_PRINTING = 0x400;
inline constexpr std::uint32_t PRINTER_OUTPUT_BIN_FULL = 0x800;
inline constexpr std::uint32_t PRINTER_NOT_AVAILABLE = 0x1000;
inline constexpr std::uint32_t PRINTER_PROCESSING = 0x4000;
inline constexpr std::uint32_t PRINTER_NO_TONER = 0x40000;
inline constexpr std::uint32_t PRINTER_USER_INTERVENTION = 0x100000;
inline constexpr std::uint32_t PRINTER_OUT_OF_MEMORY = 0x200000;
inline constexpr std::uint32_t PRINTER_DOOR_OPEN = 0x400000;
inline constexpr std::uint32_t PRINTER_SERVER_UNKNOWN = 0x800000;
inline constexpr std::uint32_t ATTRIBUTE_WORK_OFFLINE = 0x400;

inline constexpr std::uint32_t JOB_PAUSED = 0x1;
inline constexpr std::uint32_t JOB_ERROR = 0x2;
inline constexpr std::uint32_t JOB_DELETING = 0x4;
inline constexpr std::uint32_t JOB_OFFLINE = 0x20;
inline constexpr std::uint32_t JOB_PAPEROUT = 0x40;
inline constexpr std::uint32_t JOB_PRINTED = 0x80;
inline constexpr std::uint32_t JOB_DELETED = 0x100;
inline constexpr std::uint32_t JOB_BLOCKED_DEVQ = 0x200;
inline constexpr std::uint32_t JOB_USER_INTERVENTION = 0x400;
inline constexpr std::uint32_t JOB_COMPLETE = 0x1000;
}  // namespace spooler_bits

// GetPrinter's PRINTER_INFO_2, reduced to what the printer's state needs.
struct SpoolerPrinterInfo {
    std::uint32_t status = 0;      // PRINTER_STATUS_* bits
    std::uint32_t attributes = 0;  // PRINTER_ATTRIBUTE_* bits
    std::uint32_t jobs = 0;        // jobs in the queue
};

// One entry of EnumJobs' JOB_INFO_1.
struct SpoolerJob {
    std::uint32_t id = 0;
    std::uint32_t status = 0;  // JOB_STATUS_* bits
    std::string status_text;   // the port monitor's or driver's own words, often empty
};

class Spooler {
public:
    using PrinterHandle = void*;

    virtual ~Spooler() = default;

    // Local printers and connections to shared ones, in the spooler's order.
    virtual std::vector<std::string> enumerate_printers() = 0;
    virtual PrinterHandle open_printer(const std::string& name) = 0;
    // Returns the spooler's job id.
    virtual std::uint32_t start_document(PrinterHandle printer, const std::string& document_name,
                                         const std::string& data_type) = 0;
    virtual void start_page(PrinterHandle printer) = 0;
    virtual void write(PrinterHandle printer, std::string_view data) = 0;
    virtual void end_page(PrinterHandle printer) = 0;
    virtual void end_document(PrinterHandle printer) = 0;
    virtual void close_printer(PrinterHandle printer) = 0;
    virtual SpoolerPrinterInfo printer_info(PrinterHandle printer) = 0;
    // The printer's jobs, in queue order.
    virtual std::vector<SpoolerJob> jobs(PrinterHandle printer) = 0;
};

inline constexpr const char* SPOOL_DOCUMENT_NAME = "Quillbarrow Receipt";
inline constexpr const char* SPOOL_DATA_TYPE = "RAW";

// A spooler job id as a submission's system_job, the form spooler_jobs_progress reads: "37", or
// "" for 0, which the spooler never gives a job.
std::string spooler_system_job(std::uint32_t job_id);

// The spooler's printers; any failure gives an empty list.
std::vector<std::string> spooler_discover_printers(Spooler& spooler);

// Sends `data` as one RAW document of one page and returns its job id. The page, the document
// and the printer handle are ended and closed, innermost first, whenever they were started or
// opened; the caller gets the latest failure, so a failed clean-up outranks the failure that
// caused it.
Submission spooler_print_raw(Spooler& spooler, std::string_view data,
                             const std::optional<std::string>& printer);

// What the printer and its jobs say, as one state. The printer's own bits come first; a job's
// fault (offline, paper out, an error) counts too, because many drivers report it only there.
// The message names every fault found ("Paper out, Door open"), or is the first job's own
// status text when there is one.
PrinterState spooler_printer_state(const std::string& name, const SpoolerPrinterInfo& info,
                                   const std::vector<SpoolerJob>& jobs);

// Every printer's state, in the spooler's order; a failed listing gives an empty list. A
// printer that can't be opened or read is `unknown` with the spooler's message; one whose jobs
// can't be listed keeps a fault of its own, and is `unknown` with that failure otherwise.
std::vector<PrinterState> spooler_printer_states(Spooler& spooler);

// Where one job stands among its printer's jobs: gone or marked printed is printed (the
// spooler keeps no record of a job it has finished), deleted is cancelled, or failed when it was
// in error too, anything else waits (with its status text or faults as the message).
JobProgress spooler_job_progress(std::uint32_t job_id, const std::vector<SpoolerJob>& jobs);

// Looks each job up in its printer's queue, one EnumJobs per printer. The jobs of a printer
// whose queue can't be read are `unknown`, with that failure as their message.
std::vector<JobProgress> spooler_jobs_progress(Spooler& spooler,
                                               const std::vector<SystemJob>& jobs);

}  // namespace quillbarrow::printing
