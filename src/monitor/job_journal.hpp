#pragma once

// A record of every print (quick, test, cloud, A4) and what became of it, with the print's
// warning (characters no font draws) when it has one. A print that the printer itself confirmed
// (a direct network printer) is `printed` at once. A print the system
// accepted is followed afterwards on one background thread: it ends `printed` when the system
// says it finished it, `cancelled` when someone cancelled it in the system's queue, `failed`
// when the system gave up on it, or `stuck` with the printer's state message when it still
// waits after `stuck_after`. A job the system stops keeping a record of stays `accepted`, with a
// message saying so, and is no longer followed; so does one whose progress still can't be read
// after `stuck_after`, with the reason. A print the system refused is recorded `failed` at once.
// The newest CAPACITY records are kept, in memory only; each final outcome is logged.
// A record pushed out while its job is still followed, and one still followed when the journal
// stops, is logged `print-unfollowed` instead, so every print has exactly one last line.
//
// The follower thread exists only while some job is being followed: it runs a round every
// `round_pause` and ends when nothing is left to follow, so an idle connector holds no thread
// for it. A round asks the system once about all followed jobs (one IPP connection, or one
// EnumJobs per printer), and once more for the printers' state when a job turns stuck.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error.hpp"
#include "monitor/event_log.hpp"
#include "printing/transport/printers.hpp"

namespace quillbarrow::monitor {

// sample: the sample receipt in the shop's script, from the status page or POST /printer-sample.
enum class JobSource { quick, test, cloud, sample };
enum class JobOutcome {
    accepted,  // the system accepted it; still followed, or it can't be (`message` says why)
    printed,
    cancelled,  // cancelled in the system's queue, not by the connector
    failed,
    stuck,
};

// "quick", "test", "cloud", "sample"; "accepted", "printed", "cancelled", "failed", "stuck".
std::string_view source_name(JobSource source);
std::string_view outcome_name(JobOutcome outcome);

struct JobRecord {
    std::uint64_t id = 0;  // 1, 2, ... in the order the prints started
    std::chrono::system_clock::time_point time;
    JobSource source = JobSource::quick;
    std::optional<std::string> printer;  // none when no printer was selected
    std::optional<std::uint64_t> bytes;  // what was sent, when known
    std::string system_job;              // "" when the system gave none
    JobOutcome outcome = JobOutcome::accepted;
    // What failed, for a failed print: the printer or the system's print path, no printer
    // selected, a receipt that can't be printed...
    std::optional<ErrorKind> failure;
    std::string message;  // the failure, why it is stuck or cancelled; "" for none
    std::string warning;  // what the paper lacks though it printed (Submission::warning)
};

class JobJournal {
public:
    static constexpr std::size_t CAPACITY = 100;

    struct Timing {
        std::chrono::milliseconds stuck_after{30000};
        std::chrono::milliseconds round_pause{2000};
    };

    JobJournal(printing::PrinterAccess& printers, EventLog* log, Timing timing);
    explicit JobJournal(printing::PrinterAccess& printers, EventLog* log = nullptr)
        : JobJournal(printers, log, Timing{}) {}
    // Stops the follower.
    ~JobJournal();
    JobJournal(const JobJournal&) = delete;
    JobJournal& operator=(const JobJournal&) = delete;

    // Lets jobs be followed from now on; without it, jobs are recorded but stay `accepted`.
    void start();
    // Ends the follower: a round under way finishes first, within the system tools' time
    // limits. Jobs still followed are logged unfollowed. Safe to call more than once.
    void stop();

    // Runs `print` and records it: printed when the printer confirmed it, else accepted (and
    // followed when it has a system job), or failed with the failure's text, which is then
    // thrown on.
    printing::Submission record(JobSource source, const std::optional<std::string>& printer,
                                const std::function<printing::Submission()>& print);

    // The newest records first, at most CAPACITY.
    std::vector<JobRecord> latest() const;

    // One round of following, on the calling thread.
    void follow_round();

private:
    struct Entry {
        JobRecord record;
        std::chrono::steady_clock::time_point accepted_at;
        bool following = false;
    };

    bool has_followed_jobs() const;  // with mutex_ held
    void wake_follower();
    void follow(std::stop_token stop);
    void log_outcome(const JobRecord& record);
    void log_unfollowed(const JobRecord& record, std::string_view why);
    void log_line(std::string_view event, const JobRecord& record, std::string_view message);

    printing::PrinterAccess& printers_;
    EventLog* log_;
    const Timing timing_;

    mutable std::mutex mutex_;           // guards entries_ and next_id_
    std::condition_variable_any pause_;  // the follower's pause, cut short by stop()
    std::deque<Entry> entries_;          // oldest first
    std::uint64_t next_id_ = 1;
    bool following_enabled_ = false;  // guarded by mutex_
    bool follower_running_ = false;   // guarded by mutex_; cleared by the follower as it ends

    std::mutex follower_mutex_;  // guards follower_ (its start, join and replacement)
    std::jthread follower_;
};

}  // namespace quillbarrow::monitor
