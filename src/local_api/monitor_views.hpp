#pragma once

// What GET /printers, /jobs, /diagnostics and the status page at / show, read once per
// request, and its two forms: JSON for the page's developers, HTML for the shop.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "monitor/cloud_health.hpp"
#include "monitor/job_journal.hpp"
#include "printing/printers.hpp"
#include "services.hpp"

namespace quillbarrow::local_api {

struct PrinterView {
    printing::PrinterState state;
    bool main = false;
    bool quick = false;
};

struct Diagnostics {
    std::string version;
    std::int64_t uptime_seconds = 0;
    std::string platform;
    std::string config_path;
    std::string config_state;    // "missing", "object", "not an object", "unreadable"
    std::string config_problem;  // why it didn't read as an object; "" when it did
    std::optional<std::string> config_kept_copy;  // the newest copy of an unreadable file
    std::optional<std::string> log_path;
    bool paired = false;
    std::optional<std::string> server_url;  // none when unpaired or not a usable address
    monitor::CloudHealth::Snapshot cloud;
};

struct StatusView {
    Diagnostics diagnostics;
    std::optional<std::string> main_printer;
    std::optional<std::string> quick_printer;
    std::vector<PrinterView> printers;
    std::vector<monitor::JobRecord> jobs;  // newest first
};

// Reads the configuration once, and the health record; never fails.
Diagnostics read_diagnostics(Services& services);
// The printers with their state, in discovery order, marked main and quick from `config`.
std::vector<PrinterView> read_printers(Services& services, const json::Object& config);
// The monitor's latest job records; none without a monitor.
std::vector<monitor::JobRecord> read_jobs(Services& services);
StatusView read_status(Services& services);

json::Array printers_json(const std::vector<PrinterView>& printers);
json::Array jobs_json(const std::vector<monitor::JobRecord>& jobs);
// {"success": true, "version": ..., ...}
json::Object diagnostics_json(const Diagnostics& diagnostics);

// The whole HTML page, self-contained; every text from outside is escaped.
std::string status_page_html(const StatusView& view);

// The headers of the status page: its Content-Security-Policy forbids scripts, frames, forms
// and every resource, allowing only the page's own inline style.
inline constexpr const char* STATUS_PAGE_POLICY =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

}  // namespace quillbarrow::local_api
