#pragma once

// The print-bridge worker: heartbeat, next job, print, report, and a pause unless the cycle
// printed a job; until stopped.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "json/value.hpp"
#include "services.hpp"

namespace quillbarrow::cloud {

// The pause after a cycle without a job. No setting changes it.
inline constexpr int POLL_SECONDS = 2;

// A success report that has not reached the service yet.
struct PendingReport {
    std::string path;  // the job's completion path
    json::Value body;  // {"claim_token": ..., "success": true}
};

// What became of one attempt to deliver a report.
enum class Delivery {
    done,         // delivered, or refused for good (404, 409, 410: the service has no use for it)
    keep,         // the service answered something else; worth another try later
    unreachable,  // no answer (network, time-out, not paired); later reports would fare alike
};

// The success reports still to deliver, oldest first. A job that printed is never reported as
// failed, so its success report is kept here while the service can't take it, and offered again
// at each later cycle. At most `capacity` are kept: when full, the oldest is dropped for the
// newest. They live in memory only. Used by the worker's thread alone.
class PendingReports {
public:
    static constexpr std::size_t CAPACITY = 100;

    explicit PendingReports(std::size_t capacity = CAPACITY) : capacity_(capacity) {}

    void add(PendingReport report);

    // Offers each report, oldest first, to `deliver`: a done one is removed, a kept one stays
    // in its place, and an unreachable service ends the round, keeping the rest. Also ends the
    // round once `stop` is requested.
    void deliver_each(const std::function<Delivery(const PendingReport&)>& deliver,
                      const std::stop_token& stop);

    std::size_t size() const { return reports_.size(); }
    const std::deque<PendingReport>& reports() const { return reports_; }

private:
    std::size_t capacity_;
    std::deque<PendingReport> reports_;
};

// Tells the service which printers exist. Does nothing when unpaired; never fails.
void heartbeat(Services& services);

// Prints one receipt on the printer (printing::print_receipt), in the printer's text mode as
// the configuration holds it now. Returns the system's job; throws with the failure's message.
printing::Submission print_receipt_job(Services& services, const json::Value& receipt,
                                       const std::optional<std::string>& printer);

// What a cycle came to, for the pause after it.
enum class CycleOutcome {
    printed,  // a job printed and reported (or one that couldn't be reported, printed)
    idle,     // no job, a job that failed, a success report still owed, or an earlier failure
};

// One polling cycle without the pause. Never throws.
//  1. The heartbeat.
//  2. The pending success reports, oldest first (PendingReports::deliver_each).
//  3. The next job; when there is one, print it on the main printer (recorded in the monitor's
//     journal as a cloud print) and report it: a failed print as failed (a failure of that
//     report is dropped), a printed job as succeeded, with the report added to `pending` when
//     it isn't delivered.
// The outcome of the next-job request is the cycle's for the monitor's cloud health: answered,
// or failed with its text. An unpaired connector's cycles count neither way.
// A stop requested before step 1, 2 or 3 ends the cycle there; a job already received is
// printed and reported whatever happens, so that nothing claimed is left behind.
CycleOutcome run_cycle(Services& services, PendingReports& pending,
                       const std::stop_token& stop = {});

// When the next cycle starts. A burst of jobs prints at once: after a cycle that printed a job
// the next one follows without a pause, up to `jobs_in_a_row` of them, so that a service that
// always has a job still sees the heartbeat's pace; any other cycle, and the last of such a run,
// is followed by `pause`. Used by the worker's thread alone.
class CyclePacing {
public:
    static constexpr int JOBS_IN_A_ROW = 20;

    explicit CyclePacing(std::chrono::milliseconds pause, int jobs_in_a_row = JOBS_IN_A_ROW)
        : pause_(pause), jobs_in_a_row_(jobs_in_a_row) {}

    // The pause to take after a cycle that came to `outcome`: zero or `pause`.
    std::chrono::milliseconds after(CycleOutcome outcome);

private:
    std::chrono::milliseconds pause_;
    int jobs_in_a_row_;
    int printed_since_pause_ = 0;
};

// Waits for `duration`, or less when `stop` is requested meanwhile.
using PauseWait =
    std::function<void(std::chrono::milliseconds duration, const std::stop_token& stop)>;
void wait_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop);

// Runs cycles, paced by CyclePacing with `pause`, until `stop` is requested; each pause goes
// through `wait`, and none is taken when the pacing says zero. The pause ends at once on a stop;
// a request under way finishes first, within its own time limits.
void worker(Services& services, std::stop_token stop,
            std::chrono::milliseconds pause = std::chrono::seconds(POLL_SECONDS),
            const PauseWait& wait = wait_unless_stopped);

}  // namespace quillbarrow::cloud
