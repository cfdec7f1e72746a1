/*
 * Lists printers, sends raw jobs and works out printer and job states, all through the Spooler
 * interface, so the logic runs without Windows. Sending opens the printer, starts a document and a
 * page, writes, then undoes those steps in reverse. Reading a state opens the printer, fetches its
 * status bits and queue, and hands them to functions that only compute: spooler_printer_state for
 * a printer, spooler_job_progress for a job. Those two make no spooler calls; the functions that
 * go through several printers turn one printer's failure into an `unknown` entry and carry on.
 */
#include "printing/transport/spooler.hpp"

#include <charconv>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "printing/transport/printers.hpp"

namespace quillbarrow::printing {
namespace {

using namespace spooler_bits;

// A printer handle that is closed when it goes; a failure to close is dropped, as nothing
// was changed through it.
class OpenPrinter {
public:
    // When open_printer throws, construction fails and the destructor doesn't run, so a handle
    // that was never opened is never closed. The spooler is held by reference and must outlive
    // this object.
    OpenPrinter(Spooler& spooler, const std::string& name)
        : spooler_(spooler), handle_(spooler.open_printer(name)) {}
    ~OpenPrinter() {
        try {
            spooler_.close_printer(handle_);
        } catch (...) {
        }
    }
    // A copy would close the same handle a second time.
    OpenPrinter(const OpenPrinter&) = delete;
    OpenPrinter& operator=(const OpenPrinter&) = delete;
    Spooler::PrinterHandle handle() const { return handle_; }

private:
    Spooler& spooler_;
    Spooler::PrinterHandle handle_;
};

// One status bit and the words a message uses for it.
struct Fault {
    std::uint32_t bit;
    const char* text;
};

// The printer's faults that mean it can't be reached, then those of the device itself.
constexpr Fault PRINTER_OFFLINE_FAULTS[] = {
    {PRINTER_OFFLINE, "Offline"},
    {PRINTER_NOT_AVAILABLE, "Not available"},
    {PRINTER_SERVER_UNKNOWN, "Print server unknown"},
};
// Table order is message order: a printer that is out of paper with its door open reads "Paper
// out, Door open", whatever the bits' numeric order.
constexpr Fault PRINTER_DEVICE_FAULTS[] = {
    {PRINTER_PAPER_OUT, "Paper out"},
    {PRINTER_PAPER_JAM, "Paper jam"},
    {PRINTER_PAPER_PROBLEM, "Paper problem"},
    {PRINTER_DOOR_OPEN, "Door open"},
    {PRINTER_NO_TONER, "Out of toner"},
    {PRINTER_OUTPUT_BIN_FULL, "Output bin full"},
    {PRINTER_OUT_OF_MEMORY, "Out of memory"},
    {PRINTER_USER_INTERVENTION, "Needs attention"},
    {PRINTER_MANUAL_FEED, "Waiting for manual feed"},
    {PRINTER_ERROR, "Error"},
};
constexpr Fault JOB_OFFLINE_FAULTS[] = {{JOB_OFFLINE, "Offline"}};
// Where a fault has a counterpart in the printer's table the words are the same, so add_faults
// names it once when both the printer and a job report it.
constexpr Fault JOB_DEVICE_FAULTS[] = {
    {JOB_PAPEROUT, "Paper out"},
    {JOB_USER_INTERVENTION, "Needs attention"},
    {JOB_BLOCKED_DEVQ, "Blocked"},
    {JOB_ERROR, "Error"},
};

// Appends the text of each fault whose bit is set, separated by ", ", and returns whether there
// was one. A text the message already holds isn't added again but still counts as found: with
// "Paper out" in the message, a job's JOB_PAPEROUT leaves the message alone and returns true.
template <std::size_t N>
bool add_faults(std::uint32_t bits, const Fault (&faults)[N], std::string& message) {
    bool found = false;
    for (const Fault& fault : faults) {
        if ((bits & fault.bit) == 0) continue;
        found = true;
        if (message.find(fault.text) != std::string::npos) continue;
        if (!message.empty()) message += ", ";
        message += fault.text;
    }
    return found;
}

}  // namespace

std::string spooler_system_job(std::uint32_t job_id) {
    return job_id == 0 ? std::string() : std::to_string(job_id);
}

std::vector<std::string> spooler_discover_printers(Spooler& spooler) {
    try {
        return spooler.enumerate_printers();
    } catch (const std::exception&) {
        return {};
    }
}

Submission spooler_print_raw(Spooler& spooler, std::string_view data,
                             const std::optional<std::string>& printer) {
    // Opened outside the steps below: when no printer is selected or the open fails, the exception
    // goes straight to the caller, as there is nothing to clean up yet.
    const Spooler::PrinterHandle handle = spooler.open_printer(selected_printer(printer));

    // Each step runs only while everything before it succeeded; each clean-up runs whenever its
    // step did. A later failure replaces an earlier one.
    std::exception_ptr failure;
    // Runs one step, keeps its exception for later and returns whether it succeeded, so that a
    // failure can't skip the clean-up that follows.
    const auto attempt = [&failure](auto&& step) {
        try {
            step();
            return true;
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
    };

    std::uint32_t job_id = 0;
    if (attempt([&] {
            job_id = spooler.start_document(handle, SPOOL_DOCUMENT_NAME, SPOOL_DATA_TYPE);
        })) {
        // A page that didn't start isn't ended, but its document is. The result of the write is
        // ignored on purpose, because the page has to be ended either way.
        if (attempt([&] { spooler.start_page(handle); })) {
            attempt([&] { spooler.write(handle, data); });
            attempt([&] { spooler.end_page(handle); });
        }
        attempt([&] { spooler.end_document(handle); });
    }
    attempt([&] { spooler.close_printer(handle); });

    // Thrown only now, with the handle already given to close_printer.
    if (failure) std::rethrow_exception(failure);
    return {spooler_system_job(job_id), data.size()};
}

PrinterState spooler_printer_state(const std::string& name, const SpoolerPrinterInfo& info,
                                   const std::vector<SpoolerJob>& jobs) {
    // The waiting count is the printer's own figure, not the size of `jobs`, which is empty when
    // the queue couldn't be listed.
    PrinterState state{name, PrinterCondition::ready, {}, info.jobs};
    // The bits of all jobs are merged, so one job in trouble is enough to mark the printer.
    std::uint32_t job_bits = 0;
    for (const SpoolerJob& job : jobs) job_bits |= job.status;

    std::string& message = state.message;
    bool offline = add_faults(info.status, PRINTER_OFFLINE_FAULTS, message);
    if ((info.attributes & ATTRIBUTE_WORK_OFFLINE) != 0) {
        offline = true;
        if (message.empty()) message = "Set to use the printer offline";
    }
    // add_faults stands to the left of `||` so that it always runs; the other way round, an
    // offline printer would skip it and lose the job's text from the message.
    offline = add_faults(job_bits, JOB_OFFLINE_FAULTS, message) || offline;
    bool device_fault = add_faults(info.status, PRINTER_DEVICE_FAULTS, message);
    device_fault = add_faults(job_bits, JOB_DEVICE_FAULTS, message) || device_fault;
    // A driver's own words for a job in trouble say more than the bits.
    for (const SpoolerJob& job : jobs) {
        // Only the first text that the message doesn't already contain is added, after a colon:
        // "Paper out: Load tray 2".
        if (!job.status_text.empty() && message.find(job.status_text) == std::string::npos) {
            if (!message.empty()) message += ": ";
            message += job.status_text;
            break;
        }
    }

    // The first match wins: paused, offline, device fault, printing, else ready. A printer that is
    // paused and out of paper (0x1 | 0x10) is `paused` with the message "Paper out", so the fault
    // still shows.
    if ((info.status & PRINTER_PAUSED) != 0) {
        state.condition = PrinterCondition::paused;
        if (message.empty()) message = "Paused";
    } else if (offline) {
        state.condition = PrinterCondition::offline;
    } else if (device_fault) {
        state.condition = PrinterCondition::error;
    } else if ((info.status &
                (PRINTER_PRINTING | PRINTER_PROCESSING | PRINTER_BUSY | PRINTER_IO_ACTIVE)) != 0) {
        state.condition = PrinterCondition::printing;
    }
    return state;
}

std::vector<PrinterState> spooler_printer_states(Spooler& spooler) {
    std::vector<PrinterState> states;
    for (const std::string& name : spooler_discover_printers(spooler)) {
        // Declared outside the try so that the handle stays open for the jobs call below; it is
        // closed at the end of each round, on `continue` too.
        std::optional<OpenPrinter> printer;
        SpoolerPrinterInfo info;
        try {
            printer.emplace(spooler, name);
            info = spooler.printer_info(printer->handle());
        } catch (const std::exception& failure) {
            // Not knowing is not the same as offline: a printer that can't be opened or read
            // (a shared printer whose server is gone, a denied access) may still print.
            states.push_back(PrinterState{name, PrinterCondition::unknown, failure.what(), 0});
            continue;
        }
        try {
            states.push_back(spooler_printer_state(name, info, spooler.jobs(printer->handle())));
        } catch (const std::exception& failure) {
            // A fault that the printer itself reports holds without its jobs; an idle-looking
            // printer may have one that only a job shows, so its state is not known.
            PrinterState state = spooler_printer_state(name, info, {});
            if (state.condition == PrinterCondition::ready) {
                state.condition = PrinterCondition::unknown;
                state.message = failure.what();
            }
            states.push_back(std::move(state));
        }
    }
    return states;
}

JobProgress spooler_job_progress(std::uint32_t job_id, const std::vector<SpoolerJob>& jobs) {
    for (const SpoolerJob& job : jobs) {
        if (job.id != job_id) continue;
        // A job deleted from the queue was cancelled there, unless it was in error first.
        if ((job.status & (JOB_DELETED | JOB_DELETING)) != 0) {
            if ((job.status & JOB_ERROR) != 0) {
                return {JobProgress::Stage::failed, job.status_text.empty()
                                                        ? "Deleted from the queue after an error"
                                                        : job.status_text};
            }
            return {JobProgress::Stage::cancelled,
                    job.status_text.empty() ? "Deleted from the queue" : job.status_text};
        }
        // Reached only by jobs without a deletion bit, so a job marked both deleted and printed
        // counts as cancelled.
        if ((job.status & (JOB_PRINTED | JOB_COMPLETE)) != 0) {
            return {JobProgress::Stage::printed, {}};
        }
        std::string message;
        add_faults(job.status, JOB_OFFLINE_FAULTS, message);
        add_faults(job.status, JOB_DEVICE_FAULTS, message);
        if ((job.status & JOB_PAUSED) != 0 && message.empty()) message = "Paused";
        // The job's own text replaces the fault names here, whereas a printer's message keeps
        // both.
        if (!job.status_text.empty()) message = job.status_text;
        return {JobProgress::Stage::waiting, message};
    }
    // The spooler removes a job once it has printed it (unless the printer keeps printed jobs,
    // when it stays marked printed).
    return {JobProgress::Stage::printed, {}};
}

std::vector<JobProgress> spooler_jobs_progress(Spooler& spooler,
                                               const std::vector<SystemJob>& jobs) {
    // Entries start as `unknown` with no message, and stay so when a job's id can't be read.
    std::vector<JobProgress> progress(jobs.size());
    std::map<std::string, std::vector<std::size_t>> by_printer;
    // Groups the jobs by printer but keeps their positions, so each queue is read once and the
    // answers still land in the order asked: jobs for A, B, A give A the positions 0 and 2.
    for (std::size_t i = 0; i < jobs.size(); ++i) by_printer[jobs[i].printer].push_back(i);
    for (const auto& [name, indexes] : by_printer) {
        std::vector<SpoolerJob> queue;
        try {
            const OpenPrinter printer(spooler, name);
            queue = spooler.jobs(printer.handle());
        } catch (const std::exception& failure) {
            for (const std::size_t i : indexes)
                progress[i] = {JobProgress::Stage::unknown, failure.what()};
            continue;
        }
        for (const std::size_t i : indexes) {
            std::uint32_t id = 0;
            const std::string& text = jobs[i].system_job;
            const auto parsed = std::from_chars(text.data(), text.data() + text.size(), id);
            // The whole text must be a number that fits 32 bits: "37" is looked up, while "",
            // "37x" and "Receipt-12" are skipped. Without the end check "37x" would be taken for
            // job 37.
            if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) continue;
            progress[i] = spooler_job_progress(id, queue);
        }
    }
    return progress;
}

}  // namespace quillbarrow::printing
