#pragma once

// Reading the output of the CUPS command-line clients: the printer list and states of
// `lpstat -p -l`, the queues that `lpstat -a` says refuse jobs, the jobs of `lpstat -o`, and
// the request id that `lp` prints. The tools run in an English UTF-8 locale, so their words
// are CUPS's own.
//
// Lines end at any Unicode line break and fields are separated by runs of Unicode white
// space. A line that begins with white space continues the one before (a state message or a
// detail of the long listing). A line that isn't valid UTF-8 is skipped alone; the other lines
// still count.

#include <string>
#include <string_view>
#include <vector>

#include "printing/transport/printers.hpp"

namespace quillbarrow::printing {

// The printer names in `lpstat -p` standard output, in output order: the second field of every
// line whose first field is exactly "printer". A continuation line names no printer, whatever
// it says.
std::vector<std::string> lpstat_printer_names(std::string_view standard_output);

// One printer of `lpstat -p -l`.
struct LpstatPrinter {
    std::string name;
    bool disabled = false;  // "printer NAME disabled since ..."
    bool printing = false;  // "printer NAME now printing JOB.  ..."
    // The printer's state message: the continuation line right after the printer's line,
    // unless that is already a detail of the long listing ("Form mounted:").
    std::string message;
    // The printer's state reasons, from the long listing's "Alerts:" line ("none" left out).
    std::vector<std::string> reasons;
};

std::vector<LpstatPrinter> lpstat_printers(std::string_view standard_output);

// The queues that `lpstat -a` lists as "NAME not accepting requests since ...".
std::vector<std::string> lpstat_refusing_queues(std::string_view standard_output);

// The job ids of `lpstat -o` ("Receipt-12"), in output order: the first field of every line
// that isn't a continuation.
std::vector<std::string> lpstat_job_ids(std::string_view standard_output);

// The queue a CUPS job id names: the id without its last "-N" ("Front-Desk-12" is on
// "Front-Desk"); "" when the id doesn't end in "-" and digits.
std::string_view cups_job_queue(std::string_view job_id);

// The job id in lp's "request id is Receipt-12 (1 file(s))"; "" when lp printed none.
std::string lp_request_id(std::string_view standard_output);

// What the printer is doing, from its lpstat listing, whether its queue accepts jobs, and how
// many of its jobs wait. The first that applies: a disabled queue is paused; a queue that
// refuses jobs is not accepting; a printer whose reasons or message say that the device can't
// be reached is offline; a reason ending in "-error" is an error; then printing, else ready.
PrinterState cups_printer_state(const LpstatPrinter& printer, bool accepting,
                                std::size_t jobs_waiting);

}  // namespace quillbarrow::printing
