#pragma once

// The printers: listing them and sending finished jobs to them.
//
// A transport implements PrinterAccess for one way of reaching printers: the system's (CUPS
// command-line tools, or the Windows spooler and GDI, one per platform) or the connector's own
// connections to network receipt printers (tcp_printers.hpp); tests substitute their own.
// Wrappers that change one call (the discovery join) derive from PrinterAccessWrapper, and a
// PrinterSet joins several transports into one. A PrinterAccess only carries jobs: what a
// receipt becomes is decided above it (printing/print_receipt.hpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json/value.hpp"
#include "printing/drawing/device_context.hpp"

namespace quillbarrow::printing {

// What a printer is doing.
enum class PrinterCondition {
    ready,
    printing,
    paused,         // the queue is stopped (a disabled CUPS queue, a paused Windows printer)
    not_accepting,  // the queue refuses new jobs
    offline,        // the device can't be reached
    error,          // the device reports a fault: paper out, jam, door open, ...
    unknown,        // the system couldn't be asked (its queue can't be read); `message` says why
};

// The word the local API answers: "ready", "printing", "paused", "not accepting", "offline",
// "error", "unknown".
std::string_view condition_name(PrinterCondition condition);

// Where the connector itself sends a printer's jobs, for a printer it reaches without a system
// queue.
struct DirectConnection {
    std::string host;  // an IP address or a host name, as configured
    std::uint16_t port = 0;
};

struct PrinterState {
    std::string name;
    PrinterCondition condition = PrinterCondition::ready;
    std::string message{};  // the system's state message, its reasons in words; "" for none
    std::size_t jobs_waiting = 0;
    // The system's own keywords for the state (CUPS's printer-state-reasons, "media-empty-error");
    // none where the system gives none.
    std::vector<std::string> reasons{};
    // The printer's address when the connector prints to it directly; none for a system queue.
    std::optional<DirectConnection> direct{};
    // Whether the cash drawer on the printer's drawer port is open; none when no drawer is
    // connected or the printer can't tell.
    std::optional<bool> drawer_open{};
};

// A job the system accepted.
struct Submission {
    std::string system_job;              // the system's job id ("Receipt-12", "37"); "" when none
    std::optional<std::uint64_t> bytes;  // what was sent, when known
    std::string warning = {};            // what the paper lacks that it should show; "" for nothing
    // True when the printer itself took every byte and then reported no fault, so there is no
    // queue to follow: the job is printed as far as anyone can tell.
    bool printed = false;
    std::string message{};  // the printer's own words after the job ("Paper near end"); "" for none
};

// A finished document that the system converts for the printer itself.
struct PrintDocument {
    std::string_view title;  // the job's name in the printer's queue
    std::string_view paper;  // the paper it is laid out for ("A4")
    std::string_view pdf;    // the document, as PDF
};

// A job to follow: the printer it went to and the system's id for it.
struct SystemJob {
    std::string printer;
    std::string system_job;
};

// Where a followed job stands.
struct JobProgress {
    enum class Stage {
        waiting,    // still queued, held or printing
        printed,    // the system finished it
        cancelled,  // someone cancelled it in the system's queue
        failed,     // the system gave up on it (aborted); `message` says why
        forgotten,  // the system keeps no record of it any more, so how it ended can't be told
        unknown,    // the system couldn't be asked this time; `message` says why, when known
    };
    Stage stage = Stage::unknown;
    std::string message;  // the system's text for the job, if any
};

class PrinterAccess {
public:
    virtual ~PrinterAccess() = default;

    // The printers the user can print to, in the system's order. Never fails: any failure
    // gives an empty list.
    virtual std::vector<std::string> discover_printers() = 0;

    // The discovered printers with their state, in discovery order. Never fails: a failed
    // listing gives an empty list.
    virtual std::vector<PrinterState> printer_states() = 0;

    // Sends `data` unchanged to the named printer and returns the system's job. Throws
    // std::runtime_error with a message: "No printer selected" when the name is none or empty,
    // else the system's failure.
    virtual Submission print_raw(std::string_view data,
                                 const std::optional<std::string>& printer) = 0;

    // How the named printer takes the pages that the connector draws (the A4 invoice). A
    // transport offers at most one way per printer; the defaults below are a transport that
    // prints raw jobs only.
    enum class PageRoute {
        none,      // it takes no drawn pages
        device,    // drawn on a device context for the printer: page_device (GDI on Windows)
        document,  // drawn as a PDF document that the system converts: print_document (CUPS)
    };
    virtual PageRoute page_route(const std::string& printer);

    // A device context that draws straight onto the named printer, one spooled document per
    // start_document. Throws std::runtime_error with the system's failure; the default, for a
    // transport without one, always throws.
    virtual std::unique_ptr<DeviceContext> page_device(const std::string& printer);

    // Sends a finished document for the system to convert for the named printer, and returns
    // the system's job. Throws std::runtime_error with the system's failure; the default, for a
    // transport without documents, always throws.
    virtual Submission print_document(const PrintDocument& document, const std::string& printer);

    // Where each job stands, in the order given, asked of the system together (one
    // connection, or once per printer). Jobs it can't ask about come back `unknown`, with the
    // failure as their message.
    virtual std::vector<JobProgress> job_progress(const std::vector<SystemJob>& jobs) = 0;
};

// A PrinterAccess that passes every call to another one, its target: a wrapper derives from it
// and overrides only the calls it changes.
class PrinterAccessWrapper : public PrinterAccess {
public:
    explicit PrinterAccessWrapper(std::unique_ptr<PrinterAccess> target);

    PrinterAccess& target() const { return *target_; }

    std::vector<std::string> discover_printers() override;
    std::vector<PrinterState> printer_states() override;
    Submission print_raw(std::string_view data, const std::optional<std::string>& printer) override;
    PageRoute page_route(const std::string& printer) override;
    std::unique_ptr<DeviceContext> page_device(const std::string& printer) override;
    Submission print_document(const PrintDocument& document, const std::string& printer) override;
    std::vector<JobProgress> job_progress(const std::vector<SystemJob>& jobs) override;

private:
    std::unique_ptr<PrinterAccess> target_;
};

// The printer a job goes to. Throws no_printer "No printer selected" for none or "".
inline const std::string& selected_printer(const std::optional<std::string>& printer) {
    if (!printer || printer->empty()) throw Error(ErrorKind::no_printer, "No printer selected");
    return *printer;
}

// This platform's printing.
std::unique_ptr<PrinterAccess> make_system_printers();

// Throws with the system's reason when this platform's printing support can't be loaded.
// Checked once at start-up; a no-op where printing goes through command-line tools.
void check_printing_support();

}  // namespace quillbarrow::printing
