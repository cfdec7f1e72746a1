#pragma once

// Simple stand-ins for the outside world: printers that record what they are sent, an HTTP
// client that answers from a queue, and a Services over a temporary configuration directory.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/http_client.hpp"
#include "config/config.hpp"
#include "printing/printers.hpp"
#include "services.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

// Thread-safe: request threads and the worker may use it at once.
class FakePrinters : public printing::PrinterAccess {
public:
    struct RawJob {
        std::string data;
        std::optional<std::string> printer;
    };

    void set_printers(std::vector<std::string> names);
    // The states printer_states() answers; until set, every printer is ready.
    void set_states(std::vector<printing::PrinterState> states);
    // Makes every later print fail with this message (none: succeed again).
    void set_failure(std::optional<std::string> message);
    // Where a job stands from now on; a job never set is waiting.
    void set_progress(const std::string& system_job, printing::JobProgress progress);
    std::vector<RawJob> raw_jobs() const;
    std::vector<json::Value> a4_jobs() const;
    // How often job_progress and printer_states were asked.
    int progress_queries() const;
    int state_queries() const;

    std::vector<std::string> discover_printers() override;
    std::vector<printing::PrinterState> printer_states() override;
    // "No printer selected" for none or empty, then the set failure, else records the job
    // and gives it the id "<printer>-<n>", n counting every print from 1.
    printing::Submission print_raw(std::string_view data,
                                   const std::optional<std::string>& printer) override;
    printing::Submission print_a4_document(const json::Value& receipt,
                                           const std::optional<std::string>& printer) override;
    std::vector<printing::JobProgress> job_progress(
        const std::vector<printing::SystemJob>& jobs) override;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> printers_;
    std::optional<std::vector<printing::PrinterState>> states_;
    std::optional<std::string> failure_;
    std::vector<RawJob> raw_jobs_;
    std::vector<json::Value> a4_jobs_;
    std::map<std::string, printing::JobProgress> progress_;
    int progress_queries_ = 0;
    int state_queries_ = 0;
};

// Answers each post with the next queued response, or throws the queued failure; throws
// "no response queued" when the queue is empty. Thread-safe.
class FakeHttpClient : public cloud::HttpClient {
public:
    void queue_response(cloud::HttpResponse response);
    void queue_failure(std::string message);
    std::vector<cloud::HttpRequest> requests() const;

    cloud::HttpResponse post(const cloud::HttpRequest& request) override;

private:
    struct Answer {
        std::optional<cloud::HttpResponse> response;
        std::string failure;
    };
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<cloud::HttpRequest> requests_;
};

// Services over a fresh temporary app directory and the fakes above.
struct FakeServices {
    explicit FakeServices(std::string system_name = "Linux");

    TempDir app_dir;
    config::ConfigFile config;
    FakePrinters printers;
    FakeHttpClient http;
    Services services;
};

}  // namespace quillbarrow::testing
