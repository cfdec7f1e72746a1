#include "monitor/job_journal.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace quillbarrow::monitor {
namespace {

using printing::JobProgress;

struct Failure {
    ErrorKind kind = ErrorKind::unclassified;
    std::string message;
};

Failure failure_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return {kind_of(error), error.what()};
    } catch (...) {
        return {ErrorKind::unclassified, "Unknown failure"};
    }
}

// What a stuck job's record says: the printer's own message, else its state.
std::string stuck_message(const std::vector<printing::PrinterState>& states,
                          const std::string& printer, const std::string& job_message) {
    for (const printing::PrinterState& state : states) {
        if (state.name != printer) continue;
        if (!state.message.empty()) return state.message;
        if (!job_message.empty()) return job_message;
        return "Still waiting; the printer is " +
               std::string(printing::condition_name(state.condition));
    }
    if (!job_message.empty()) return job_message;
    return "Still waiting; the printer is not listed";
}

// What the record of a job whose progress couldn't be read says.
std::string unfollowable_message(const std::string& reason) {
    return "Its progress can't be read: " +
           (reason.empty() ? std::string("the system couldn't be asked") : reason);
}

}  // namespace

std::string_view source_name(JobSource source) {
    switch (source) {
        case JobSource::quick:
            return "quick";
        case JobSource::test:
            return "test";
        case JobSource::cloud:
            return "cloud";
        case JobSource::sample:
            return "sample";
    }
    return "quick";
}

std::string_view outcome_name(JobOutcome outcome) {
    switch (outcome) {
        case JobOutcome::accepted:
            return "accepted";
        case JobOutcome::printed:
            return "printed";
        case JobOutcome::cancelled:
            return "cancelled";
        case JobOutcome::failed:
            return "failed";
        case JobOutcome::stuck:
            return "stuck";
    }
    return "accepted";
}

JobJournal::JobJournal(printing::PrinterAccess& printers, EventLog* log, Timing timing)
    : printers_(printers), log_(log), timing_(timing) {}

JobJournal::~JobJournal() {
    stop();
}

void JobJournal::start() {
    {
        std::lock_guard lock(mutex_);
        following_enabled_ = true;
    }
    wake_follower();
}

void JobJournal::stop() {
    std::lock_guard threads(follower_mutex_);
    bool was_following = false;
    {
        std::lock_guard lock(mutex_);
        was_following = std::exchange(following_enabled_, false);
    }
    if (follower_.joinable()) {
        follower_.request_stop();
        follower_.join();
    }
    if (!was_following) return;
    // Every print that was followed gets its last line, as one pushed out does.
    std::vector<JobRecord> unfollowed;
    {
        std::lock_guard lock(mutex_);
        for (Entry& entry : entries_) {
            if (!entry.following) continue;
            entry.following = false;
            unfollowed.push_back(entry.record);
        }
    }
    for (const JobRecord& record : unfollowed) {
        log_unfollowed(record, "no longer followed: the connector stopped");
    }
}

void JobJournal::wake_follower() {
    std::lock_guard threads(follower_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (!following_enabled_ || !has_followed_jobs()) return;
        // A running follower takes the new job in its next round.
        if (follower_running_) return;
        follower_running_ = true;
    }
    // A follower that ran out of jobs earlier has ended or is about to.
    if (follower_.joinable()) follower_.join();
    try {
        follower_ = std::jthread([this](std::stop_token stop) { follow(std::move(stop)); });
    } catch (const std::system_error&) {
        // No thread to be had now (the system's limit). The print itself went out, so it
        // mustn't fail for this; the next print tries again.
        std::lock_guard lock(mutex_);
        follower_running_ = false;
    }
}

printing::Submission JobJournal::record(JobSource source, const std::optional<std::string>& printer,
                                        const std::function<printing::Submission()>& print) {
    JobRecord record;
    record.time = std::chrono::system_clock::now();
    record.source = source;
    if (printer && !printer->empty()) record.printer = *printer;

    std::exception_ptr failure;
    printing::Submission submission;
    try {
        submission = print();
    } catch (...) {
        failure = std::current_exception();
    }

    Entry entry{std::move(record), std::chrono::steady_clock::now(), false};
    std::optional<JobRecord> dropped;  // pushed out while still followed
    JobRecord& stored = entry.record;
    if (failure) {
        Failure refused = failure_of(failure);
        stored.outcome = JobOutcome::failed;
        stored.failure = refused.kind;
        stored.message = std::move(refused.message);
    } else {
        stored.bytes = submission.bytes;
        stored.system_job = submission.system_job;
        stored.warning = submission.warning;
        if (submission.printed) {
            stored.outcome = JobOutcome::printed;
            stored.message = submission.message;
        } else {
            entry.following = !stored.system_job.empty() && stored.printer.has_value();
            if (!entry.following) stored.message = "The system gave no job id to follow";
        }
    }
    {
        std::lock_guard lock(mutex_);
        stored.id = next_id_++;
        entries_.push_back(entry);
        if (entries_.size() > CAPACITY) {
            if (entries_.front().following) dropped = std::move(entries_.front().record);
            entries_.pop_front();
        }
    }
    // Its outcome will never be known, so this is its last line.
    if (dropped) log_unfollowed(*dropped, "no longer followed");
    if (entry.following) {
        wake_follower();
    } else {
        log_outcome(entry.record);
    }
    if (failure) std::rethrow_exception(failure);
    return submission;
}

std::vector<JobRecord> JobJournal::latest() const {
    std::lock_guard lock(mutex_);
    std::vector<JobRecord> records;
    records.reserve(entries_.size());
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        records.push_back(entry->record);
    }
    return records;
}

bool JobJournal::has_followed_jobs() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const Entry& entry) { return entry.following; });
}

void JobJournal::follow_round() {
    std::vector<std::uint64_t> ids;
    std::vector<printing::SystemJob> jobs;
    std::vector<bool> overdue;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_) {
            if (!entry.following) continue;
            ids.push_back(entry.record.id);
            jobs.push_back({*entry.record.printer, entry.record.system_job});
            overdue.push_back(now - entry.accepted_at >= timing_.stuck_after);
        }
    }
    if (jobs.empty()) return;

    const std::vector<JobProgress> progress = printers_.job_progress(jobs);
    // The printers' state is read only when some job has waited too long.
    std::optional<std::vector<printing::PrinterState>> states;
    std::vector<JobRecord> finished;
    for (std::size_t i = 0; i < jobs.size() && i < progress.size(); ++i) {
        JobOutcome outcome = JobOutcome::accepted;
        std::string message;
        switch (progress[i].stage) {
            case JobProgress::Stage::printed:
                outcome = JobOutcome::printed;
                break;
            case JobProgress::Stage::cancelled:
                outcome = JobOutcome::cancelled;
                message = progress[i].message;
                break;
            case JobProgress::Stage::failed:
                outcome = JobOutcome::failed;
                message = progress[i].message;
                break;
            case JobProgress::Stage::forgotten:
                // How it ended can't be told: it stays accepted, and following it ends.
                message = progress[i].message;
                break;
            case JobProgress::Stage::waiting:
                if (!overdue[i]) continue;
                if (!states) states = printers_.printer_states();
                outcome = JobOutcome::stuck;
                message = stuck_message(*states, jobs[i].printer, progress[i].message);
                break;
            case JobProgress::Stage::unknown:
                // A job that can't be seen isn't known to wait: it stays accepted, with why.
                if (!overdue[i]) continue;
                message = unfollowable_message(progress[i].message);
                break;
        }
        std::lock_guard lock(mutex_);
        const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                        [&](const Entry& e) { return e.record.id == ids[i]; });
        // Gone when a hundred newer prints pushed it out meanwhile.
        if (entry == entries_.end() || !entry->following) continue;
        entry->following = false;
        entry->record.outcome = outcome;
        // The system gave up on a job it had accepted: the printer's side failed.
        if (outcome == JobOutcome::failed) entry->record.failure = ErrorKind::printer;
        entry->record.message = std::move(message);
        finished.push_back(entry->record);
    }
    for (const JobRecord& record : finished) log_outcome(record);
}

void JobJournal::follow(std::stop_token stop) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stop.stop_requested() || !has_followed_jobs()) {
                follower_running_ = false;
                return;
            }
            // A pause before each round: the system needs a moment to print anyway.
            pause_.wait_for(lock, stop, timing_.round_pause, [] { return false; });
            if (stop.stop_requested()) {
                follower_running_ = false;
                return;
            }
        }
        try {
            follow_round();
        } catch (...) {
            // A round that couldn't ask the system is tried again after the next pause.
        }
    }
}

void JobJournal::log_outcome(const JobRecord& record) {
    std::string_view event = "print-accepted";
    switch (record.outcome) {
        case JobOutcome::accepted:
            break;
        case JobOutcome::printed:
            event = "printed";
            break;
        case JobOutcome::cancelled:
            event = "print-cancelled";
            break;
        case JobOutcome::failed:
            event = "print-failed";
            break;
        case JobOutcome::stuck:
            event = "print-stuck";
            break;
    }
    log_line(event, record, record.message);
}

void JobJournal::log_unfollowed(const JobRecord& record, std::string_view why) {
    log_line("print-unfollowed", record, why);
}

void JobJournal::log_line(std::string_view event, const JobRecord& record,
                          std::string_view message) {
    if (log_ == nullptr) return;
    std::string text = "job " + std::to_string(record.id) + " (" +
                       std::string(source_name(record.source)) + ") on " +
                       (record.printer ? in_quotes(*record.printer) : std::string("no printer"));
    if (!record.system_job.empty()) text += ": " + record.system_job;
    if (record.bytes) text += ", " + std::to_string(*record.bytes) + " bytes";
    if (record.failure) text += ", " + std::string(kind_name(*record.failure)) + " failure";
    if (!message.empty()) text.append(": ").append(message);
    if (!record.warning.empty()) text += "; " + record.warning;
    log_->write(event, text);
}

}  // namespace quillbarrow::monitor
