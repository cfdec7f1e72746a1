#pragma once

// What CUPS says about its queues and jobs, in the connector's terms. A queue's IPP state,
// message and printer-state-reasons become a PrinterState whose message puts the reasons in
// words ("Out of paper"); a job's IPP state becomes a JobProgress. These are functions of the
// IPP values alone, so they build and are tested everywhere; the requests that fetch the values
// are in cups_ipp_posix.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/transport/printers.hpp"

namespace quillbarrow::printing {

// IPP's printer-state.
enum class CupsQueueState { idle = 3, processing = 4, stopped = 5 };

// One queue as CUPS-Get-Printers lists it.
struct CupsQueue {
    std::string name;  // printer-name
    CupsQueueState state = CupsQueueState::idle;
    std::string message;               // printer-state-message
    std::vector<std::string> reasons;  // printer-state-reasons, without "none"
    bool accepting = true;             // printer-is-accepting-jobs
    std::size_t jobs_waiting = 0;      // queued-job-count
};

// How serious a printer-state-reasons keyword is: its "-report", "-warning" or "-error"
// suffix, or for a keyword without one, what the keyword itself means (a jam is an error,
// "paused" only a report).
enum class ReasonSeverity { report, warning, error };

struct StateReason {
    std::string_view keyword;  // without its suffix: "media-empty"
    ReasonSeverity severity = ReasonSeverity::report;
};

StateReason parse_state_reason(std::string_view reason);

// The words for one printer-state-reasons keyword, whatever its suffix: "Out of paper" for
// "media-empty-error", "Cover open" for "cover-open". A keyword without words of its own is
// spelt out ("marker-foo-warning" is "Marker foo"); "none" has none ("").
std::string reason_words(std::string_view reason);

// The state message shown for a queue: the reasons' words joined by ", ", then ": " and the
// printer's own message. Words the message already says (ignoring ASCII case) and repeated words
// are left out, so a queue paused "Paused by owner" reads just that. Cut to about a kilobyte
// (text/bounded.hpp), as the printer's own message may be nearly that long alone.
std::string state_message(const std::vector<std::string>& reasons, std::string_view message);

// What the queue is doing. The first that applies: a stopped queue is paused; a queue that
// refuses jobs is not accepting; a queue whose reasons or message say that the device can't be
// reached is offline; a reason of error severity is an error; a processing queue is printing;
// else ready.
PrinterState cups_printer_state(const CupsQueue& queue);

// Every queue's state, in the listing's order, each name once (its first entry).
std::vector<PrinterState> cups_printer_states(const std::vector<CupsQueue>& queues);

// IPP's job-state.
enum class CupsJobState {
    pending = 3,
    held = 4,
    processing = 5,
    stopped = 6,
    canceled = 7,
    aborted = 8,
    completed = 9,
};

// One job as Get-Job-Attributes answers it.
struct CupsJob {
    CupsJobState state = CupsJobState::pending;
    std::vector<std::string> reasons;          // job-state-reasons
    std::string printer_message;               // job-printer-state-message
    std::vector<std::string> printer_reasons;  // job-printer-state-reasons
};

// completed is printed; canceled is cancelled; aborted is failed, saying why in words; held,
// stopped, pending and processing are waiting, with what the job and its printer say (cut to
// about a kilobyte).
JobProgress cups_job_progress(const CupsJob& job);

// The number in a CUPS job id (12 in "Front-Desk-12"); none when the id doesn't end in "-" and
// a positive number of at most 31 bits.
std::optional<std::int32_t> cups_job_number(std::string_view job_id);

// The queue a CUPS job id names: the id without its last "-N" ("Front-Desk-12" is on
// "Front-Desk"); "" when the id has no number.
std::string_view cups_job_queue(std::string_view job_id);

}  // namespace quillbarrow::printing
