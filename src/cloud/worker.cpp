#include "cloud/worker.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "cloud/bridge_client.hpp"
#include "cloud/http_client.hpp"
#include "config/config.hpp"
#include "config/printer_settings.hpp"
#include "json/value_text.hpp"
#include "printing/transport/print_receipt.hpp"

namespace quillbarrow::cloud {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A string id stays as it is when it is a plain path segment. Anything that could lead the
// report elsewhere ("/", "?", "#", spaces, non-ASCII, or a "." / ".." segment) is
// percent-encoded, so the report always reaches this job's own completion path.
std::string path_segment(const std::string& id) {
    const bool dot_segment = id == "." || id == "..";
    std::string segment;
    for (unsigned char c : id) {
        if (is_unreserved(c) && !(dot_segment && c == '.')) {
            segment.push_back(static_cast<char>(c));
        } else {
            static constexpr char HEX[] = "0123456789ABCDEF";
            segment.push_back('%');
            segment.push_back(HEX[c >> 4]);
            segment.push_back(HEX[c & 0x0F]);
        }
    }
    return segment;
}

// The completion path of a job, or none when its id can't name one (missing, null, empty,
// a boolean, an array or an object).
std::optional<std::string> completion_path(const json::Object& job) {
    const json::Value* id = job.find("id");
    if (id == nullptr) return std::nullopt;
    std::string segment;
    switch (id->kind()) {
        case json::Value::Kind::integer:
            segment = id->as_integer().digits;
            break;
        case json::Value::Kind::number:
            segment = path_segment(json::text_of(id));
            break;
        case json::Value::Kind::string:
            segment = path_segment(id->as_string());
            break;
        default:
            return std::nullopt;
    }
    if (segment.empty()) return std::nullopt;
    return "/api/print-bridge/jobs/" + segment + "/complete";
}

std::string failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown failure";
    }
}

// One attempt to send a success report, classified for PendingReports.
Delivery deliver(Services& services, const PendingReport& report) {
    try {
        server_request(services, report.path, report.body);
        return Delivery::done;
    } catch (const HttpStatusError& refused) {
        const int status = refused.status();
        return status == 404 || status == 409 || status == 410 ? Delivery::done : Delivery::keep;
    } catch (const InvalidAnswerError&) {
        return Delivery::keep;
    } catch (...) {
        return Delivery::unreachable;
    }
}

// Prints one job and reports how it went. A printed job is only ever reported as succeeded:
// when that report doesn't get through, it waits in `pending` for a later cycle. A failure of
// the report of a failed print is dropped. `printed` when the job printed and nothing about it
// is left owed.
CycleOutcome process_job(Services& services, const json::Object& job,
                         const std::optional<std::string>& printer, PendingReports& pending) {
    const std::optional<std::string> path = completion_path(job);
    const json::Value* claim_token = job.find("claim_token");
    const bool reportable = path.has_value() && claim_token != nullptr;

    std::exception_ptr failure;
    try {
        monitor::record_print(services.monitor, monitor::JobSource::cloud, printer, [&] {
            const json::Value* receipt = job.find("receipt");
            if (receipt == nullptr) throw Error(ErrorKind::bad_request, "Job has no receipt");
            return print_receipt_job(services, *receipt, printer);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!reportable) return failure ? CycleOutcome::idle : CycleOutcome::printed;

    if (!failure) {
        PendingReport report{*path, json::Object{{"claim_token", *claim_token}, {"success", true}}};
        if (deliver(services, report) == Delivery::done) return CycleOutcome::printed;
        pending.add(std::move(report));
        return CycleOutcome::idle;
    }
    try {
        server_request(services, *path,
                       json::Object{{"claim_token", *claim_token},
                                    {"success", false},
                                    {"error", failure_text(failure)}});
    } catch (...) {
        // The job stays unreported; the service hands it out again or times it out.
    }
    return CycleOutcome::idle;
}

// The request for the next job, whose outcome is the cycle's health.
json::Value next_job(Services& services) {
    monitor::CloudHealth* health = services.monitor ? &services.monitor->health : nullptr;
    try {
        json::Value result = server_request(services, NEXT_JOB_PATH, json::Object{});
        if (health != nullptr) health->cycle_succeeded();
        return result;
    } catch (const NotPairedError&) {
        throw;
    } catch (const std::exception& failure) {
        if (health != nullptr) health->cycle_failed(failure.what());
        throw;
    }
}

}  // namespace

void heartbeat(Services& services) {
    try {
        const json::Object config = config::load_config(services.config);
        if (!config::is_paired(config)) return;
        const std::optional<std::string> main_printer = config::default_printer(config);
        server_request(
            services, HEARTBEAT_PATH,
            json::Object{{"printer_name", main_printer.value_or("")},
                         {"printers", json::string_array(services.printers.discover_printers())}});
    } catch (...) {
        // A missed heartbeat is sent again next cycle.
    }
}

printing::Submission print_receipt_job(Services& services, const json::Value& receipt,
                                       const std::optional<std::string>& printer) {
    const printing::EscposOptions options =
        config::escpos_options(config::load_config(services.config), printer);
    // A receipt refused and no printer selected keep their kinds; the rest is the printer's.
    return with_kind(ErrorKind::printer, [&] {
        return printing::print_receipt(services.printers, receipt, printer, options);
    });
}

void PendingReports::add(PendingReport report) {
    if (capacity_ == 0) return;
    if (reports_.size() == capacity_) reports_.pop_front();
    reports_.push_back(std::move(report));
}

void PendingReports::deliver_each(const std::function<Delivery(const PendingReport&)>& deliver,
                                  const std::stop_token& stop) {
    for (auto report = reports_.begin(); report != reports_.end();) {
        if (stop.stop_requested()) return;
        switch (deliver(*report)) {
            case Delivery::done:
                report = reports_.erase(report);
                break;
            case Delivery::keep:
                ++report;
                break;
            case Delivery::unreachable:
                return;
        }
    }
}

CycleOutcome run_cycle(Services& services, PendingReports& pending, const std::stop_token& stop) {
    try {
        if (stop.stop_requested()) return CycleOutcome::idle;
        heartbeat(services);
        pending.deliver_each(
            [&services](const PendingReport& report) { return deliver(services, report); }, stop);
        if (stop.stop_requested()) return CycleOutcome::idle;
        const json::Value result = next_job(services);
        if (!result.is_object()) return CycleOutcome::idle;
        const json::Value* job = result.find("job");
        if (job == nullptr || json::is_false_like(*job) || !job->is_object())
            return CycleOutcome::idle;
        const std::optional<std::string> printer = config::default_printer(services.config);
        return process_job(services, job->as_object(), printer, pending);
    } catch (...) {
        // Not paired, unreachable, or an unusable answer: try again next cycle.
        return CycleOutcome::idle;
    }
}

std::chrono::milliseconds CyclePacing::after(CycleOutcome outcome) {
    if (outcome == CycleOutcome::printed && ++printed_since_pause_ < jobs_in_a_row_) {
        return std::chrono::milliseconds::zero();
    }
    printed_since_pause_ = 0;
    return pause_;
}

void wait_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
    std::mutex mutex;  // guards nothing: the wait needs one
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, stop, duration, [] { return false; });
}

void worker(Services& services, std::stop_token stop, std::chrono::milliseconds pause,
            const PauseWait& wait) {
    PendingReports pending;
    CyclePacing pacing(pause);
    while (!stop.stop_requested()) {
        const std::chrono::milliseconds next = pacing.after(run_cycle(services, pending, stop));
        if (next > std::chrono::milliseconds::zero() && !stop.stop_requested()) wait(next, stop);
    }
}

}  // namespace quillbarrow::cloud
