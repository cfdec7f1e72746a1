#pragma once

// Printers that record what they are sent instead of printing it. Printer checks behave as on a
// real system: no name fails with "No printer selected". Drawn pages go to a recording device
// context, so an A4 invoice runs the real layout and a receipt it refuses fails as it would
// when printed.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/transport/printers.hpp"
#include "support/recording_device_context.hpp"

namespace quillbarrow::testing {

// Thread-safe for discovery and raw jobs, which request threads and the worker use at once;
// pages are drawn on one thread at a time (the worker's).
class FakePrinters final : public printing::PrinterAccess {
public:
    struct RawJob {
        std::string data;
        std::string printer;
    };

    explicit FakePrinters(std::vector<std::string> printers = {}, DeviceMetrics page_metrics = {});

    void set_printers(std::vector<std::string> names);
    // The states printer_states() answers; until set, every printer is ready.
    void set_states(std::vector<printing::PrinterState> states);
    // Makes every later raw job and page device fail with this message (none: succeed again).
    void set_failure(std::optional<std::string> message);
    // How it takes drawn pages; until set, on its recording page devices.
    void set_page_route(PageRoute route);
    // Where a job stands from now on; a job never set is waiting.
    void set_progress(const std::string& system_job, printing::JobProgress progress);

    std::vector<RawJob> raw_jobs() const;
    // The printers that page devices were made for, in order: one per A4 invoice.
    std::vector<std::string> page_jobs() const;
    // Every call of the page devices made so far (fail_at makes one fail).
    RecordingDeviceContextFactory& pages() { return pages_; }
    // How often discover_printers, job_progress and printer_states were asked.
    int discoveries() const;
    int progress_queries() const;
    int state_queries() const;

    std::vector<std::string> discover_printers() override;
    std::vector<printing::PrinterState> printer_states() override;
    // "No printer selected" for none or empty, then the set failure, else records the job and
    // gives it the id "<printer>-<n>", n counting raw jobs from 1.
    printing::Submission print_raw(std::string_view data,
                                   const std::optional<std::string>& printer) override;
    PageRoute page_route(const std::string& printer) override;
    // The set failure, else a recording device context for the printer.
    std::unique_ptr<printing::DeviceContext> page_device(const std::string& printer) override;
    std::vector<printing::JobProgress> job_progress(
        const std::vector<printing::SystemJob>& jobs) override;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> printers_;
    std::optional<std::vector<printing::PrinterState>> states_;
    std::optional<std::string> failure_;
    PageRoute page_route_ = PageRoute::device;
    std::vector<RawJob> raw_jobs_;
    std::vector<std::string> page_jobs_;
    std::map<std::string, printing::JobProgress> progress_;
    int discoveries_ = 0;
    int progress_queries_ = 0;
    int state_queries_ = 0;
    RecordingDeviceContextFactory pages_;
};

}  // namespace quillbarrow::testing
